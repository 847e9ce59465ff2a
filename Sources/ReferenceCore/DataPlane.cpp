/*
 * Supplies DataPlane's default record lists: statistics become one text serialized up front, while
 * recent and active connections are taken as vectors, moved into a list that serializes each
 * record only when it is written.
 */
#include "DataPlane.h"

#include "Text.h"

#include <boost/json/serialize.hpp>

namespace refcore {

namespace {

template <typename Record>
class CopiedRecords final : public ListRecords {
public:
    explicit CopiedRecords(std::vector<Record> records) : m_records(std::move(records)) {}
    std::size_t size() const override { return m_records.size(); }
    // Serializes record i at call time; `i` must be below size(). It always succeeds, since the
    // held vector cannot lose records.
    bool append(std::string &out, std::size_t i) const override
    {
        out += toValidUtf8(boost::json::serialize(m_records[i].toJson()));
        return true;
    }

private:
    std::vector<Record> m_records;
};

class WholeText final : public ListRecords {
public:
    explicit WholeText(std::string text) : m_text(std::move(text)) {}
    std::size_t size() const override { return 1; }
    // The index is ignored: the single part is the whole text.
    bool append(std::string &out, std::size_t) const override
    {
        out += m_text;
        return true;
    }

private:
    std::string m_text;
};

} // namespace

std::shared_ptr<const ListRecords> DataPlane::statsRecords()
{
    // The statistics are read and serialized once, here, so later writes see this moment's
    // figures.
    return std::make_shared<WholeText>(toValidUtf8(boost::json::serialize(stats().toJson())));
}

std::shared_ptr<const ListRecords> DataPlane::recentRecords()
{
    return std::make_shared<CopiedRecords<ConnectionRecord>>(recent());
}

std::shared_ptr<const ListRecords> DataPlane::activeRecords()
{
    return std::make_shared<CopiedRecords<ActiveConnection>>(active());
}

} // namespace refcore
