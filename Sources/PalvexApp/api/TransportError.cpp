#include "api/TransportError.h"

#include "Platform/CancelToken.h"
#include "api/APIError.h"
#include "api/WireDecoding.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

QString errorMessage(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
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
        throw;
    } catch (...) {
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
        return e.status == 0;
    } catch (...) {
        return false;
    }
}
