/*
 * Turns a failed control call, carried as a std::exception_ptr, into text and verdicts.
 * errorMessage rethrows the pointer to learn its type and take its message. rethrowAsAPIError and
 * isLostReply use the same rethrow-and-catch way to decide. transportSentence compares a lowered,
 * trimmed transport text with a fixed table of network-stack wordings. transportInWords splits
 * "<action>：<cause>" with splitActionFailure and puts that table's sentence in place of the cause.
 */
#include "api/TransportError.h"

#include "Platform/CancelToken.h"
#include "api/APIError.h"
#include "api/ActionFailure.h"
#include "api/WireDecoding.h"

#include <QRegularExpression>

#include <stdexcept>

using namespace Qt::StringLiterals;

QString errorMessage(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        // An exception_ptr can only be inspected by rethrowing it. The specific types are caught
        // before std::exception, so if one of them derives from it, it still gives its own message
        // rather than what().
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.message;
    } catch (const TransportError &e) {
        return e.message;
    } catch (const DecodingError &e) {
        return e.message;
    } catch (const Cancelled &) {
        return u"Cancelled"_s;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

void rethrowAsAPIError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &) {
        // A bare throw rethrows the same APIError object, with its status as the core sent it.
        throw;
    } catch (...) {
        // For example, a TransportError "Connection refused" becomes an APIError with that text
        // and no status.
        throw APIError { errorMessage(error), std::nullopt };
    }
}

bool isLostReply(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &) {
        return true;
    } catch (const APIError &e) {
        // An APIError with status 0 stands for a reply that was no HTTP, so it counts as lost. Any
        // real HTTP status means the core did answer.
        return e.status == 0;
    } catch (...) {
        return false;
    }
}

namespace {

// What the network stack says, lower case, and what it means. Each kind once: refused, closed or
// reset, timed out, no route, name not found.
struct TransportKind {
    QStringList texts;
    QString sentence;
    QString hint;
};

// The texts are matched after lowering and dropping a final full stop, so the entries are written
// in lower case with no full stop.
const TransportKind transportKinds[] = {
    { { u"connection refused"_s }, u"连接被拒绝"_s,
        u"对方没有在这个端口监听。若这是对内核的操作，内核可能已经退出：在「活动」页查看它的状态后重试。"_s },
    { { u"connection closed"_s, u"the remote host closed the connection"_s, u"remote host closed connection"_s,
          u"connection reset by peer"_s, u"connection reset"_s },
        u"连接被对方断开"_s, u"对方在应答前断开了连接。若这是对内核的操作，在「日志」中查看内核是否已经退出，再重试。"_s },
    { { u"the request timed out"_s, u"socket operation timed out"_s, u"connection timed out"_s,
          u"operation timed out"_s },
        u"对方没有及时应答"_s, u"稍后重试；仍然超时时，在「日志」中查看内核或对方正在做什么。"_s },
    { { u"network unreachable"_s, u"network is unreachable"_s, u"host unreachable"_s, u"no route to host"_s },
        u"网络不可达"_s, u"确认 Wi-Fi、网线或热点已联网，再重试。"_s },
    { { u"host not found"_s, u"name or service not known"_s }, u"找不到这个主机名"_s,
        u"检查地址中的主机名拼写，并确认网络和 DNS 可用后重试。"_s },
};

} // namespace

std::optional<TransportSentence> transportSentence(QStringView raw)
{
    // For example, "  Connection refused.  " is trimmed, lowered and loses its full stop, leaving
    // "connection refused", which the first kind matches.
    QString text = raw.trimmed().toString().toLower();
    if (text.endsWith(u'.'))
        text.chop(1);
    // A text with a line break is never one of the network stack's single-line wordings, so it
    // gets no sentence.
    if (text.isEmpty() || text.contains(u'\n'))
        return std::nullopt;
    // Qt names the host: "Host example.invalid not found".
    static const QRegularExpression hostNotFound(u"^host \\S+ not found$"_s);
    // Only the host part varies, so any "host <name> not found" is folded into the one table
    // entry.
    if (hostNotFound.match(text).hasMatch())
        text = u"host not found"_s;
    for (const TransportKind &kind : transportKinds) {
        // The whole text must equal an entry: "connection refused by proxy" matches none.
        if (kind.texts.contains(text))
            return TransportSentence { kind.sentence, kind.hint };
    }
    return std::nullopt;
}

QString transportInWords(const QString &failure)
{
    const std::optional<ActionFailure> parts = splitActionFailure(failure);
    if (!parts)
        return failure;
    const std::optional<TransportSentence> meaning = transportSentence(parts->cause);
    // Only the sentence takes the cause's place; the hint is not used here. Text that doesn't
    // split, or whose cause has no sentence, comes back unchanged.
    return meaning ? parts->action.toString() + u'：' + meaning->sentence : failure;
}
