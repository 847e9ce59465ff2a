#include "system/HelperCommand.h"

#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/HelperReadiness.h"

#include <QSemaphore>

#include <memory>

using namespace Qt::StringLiterals;

namespace HelperCommand {

namespace {

QString statusLine(const Services &services)
{
    return u", status "_s + DaemonService::statusName(services.service.status());
}

} // namespace

int run(const QString &word, const Services &services, QTextStream &out)
{
    if (word == u"status") {
        const bool bundled = services.readiness.isBundled();
        out << u"bundled "_s << (bundled ? u"true"_s : u"false"_s) << statusLine(services) << Qt::endl;
        return bundled ? 0 : 1;
    }
    if (word == u"register") {
        const HelperReadiness::Readiness readiness = services.readiness.prepare();
        // The daemon this system installs with its own units: put them in place now (the caller
        // is root, or pkexec asks), instead of only saying they are missing.
        if (readiness.kind == HelperReadiness::Readiness::Kind::unavailable
            && readiness.reason == ReadinessTexts::installCompatibility) {
            const ServiceResult<> installed = QCoro::waitFor(services.readiness.install());
            if (!installed) {
                out << u"error: "_s << installed.error().message << Qt::endl;
                return 1;
            }
            out << u"installed"_s << statusLine(services) << Qt::endl;
            return 0;
        }
        out << readiness.describe() << statusLine(services) << Qt::endl;
        return 0;
    }
    if (word == u"unregister") {
        // No time-out: it waits as long as the system's unregistration takes.
        auto done = std::make_shared<QSemaphore>();
        auto outcome = std::make_shared<ServiceResult<>>();
        services.service.unregisterService([done, outcome](ServiceResult<> result) {
            *outcome = std::move(result);
            done->release();
        });
        done->acquire();
        if (!*outcome) {
            out << u"error: "_s << outcome->error().message << Qt::endl;
            return 1;
        }
        out << u"unregistered"_s << Qt::endl;
        return 0;
    }
    if (word == u"hello") {
        const ServiceResult<HelperHello> hello = QCoro::waitFor(services.client.hello());
        if (!hello) {
            out << u"error: "_s << hello.error().message << Qt::endl;
            return 1;
        }
        out << u"helper version "_s << hello->version << u", uid "_s << hello->uid << Qt::endl;
        return 0;
    }
    if (word == u"verify") {
        const ServiceResult<> verified = services.verify ? QCoro::waitFor(services.verify())
                                                         : ServiceResult<>::failure(u"no self test"_s);
        if (!verified) {
            out << u"error: "_s << verified.error().message << Qt::endl;
            return 1;
        }
        return 0;
    }
    out << usage << Qt::endl;
    return 2;
}

} // namespace HelperCommand
