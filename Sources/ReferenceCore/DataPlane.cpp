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

namespace {

class CopiedRecords final : public RecentRecords {
public:
    explicit CopiedRecords(std::vector<ConnectionRecord> records) : m_records(std::move(records)) {}
    std::size_t size() const override { return m_records.size(); }
    void append(std::string &out, std::size_t i) const override
    {
        out += toValidUtf8(boost::json::serialize(m_records[i].toJson()));
    }

private:
    std::vector<ConnectionRecord> m_records;
};

} // namespace

std::shared_ptr<const RecentRecords> DataPlane::recentRecords()
{
    return std::make_shared<CopiedRecords>(recent());
}

} // namespace refcore
