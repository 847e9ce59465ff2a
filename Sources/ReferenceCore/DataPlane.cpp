#include "DataPlane.h"

#include "Text.h"

#include <boost/json/serialize.hpp>

namespace refcore {

boost::asio::awaitable<std::string> DataPlane::activeText()
{
    boost::json::array list;
    for (const auto &c : active())
        list.push_back(c.toJson());
    co_return toValidUtf8(boost::json::serialize(list));
}

} // namespace refcore
