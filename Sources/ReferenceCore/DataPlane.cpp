#include "DataPlane.h"

#include "Text.h"

#include <boost/json/serialize.hpp>

namespace refcore {

boost::asio::awaitable<std::string> DataPlane::activeText(std::string buffer)
{
    boost::json::array list;
    for (const auto &c : active())
        list.push_back(c.toJson());
    buffer = toValidUtf8(boost::json::serialize(list));
    co_return buffer;
}

} // namespace refcore
