#include "system/HelperClient.h"
#include "system/Takeover.h"

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<ServiceResult<>> prepareHelper(std::shared_ptr<HelperClient> helper)
{
    const ServiceResult<> ready = co_await helper->checkReady();
    co_return ready;
}

QCoro::Task<ServiceResult<>> setUnavailable()
{
    co_return ServiceResult<>::failure(UnavailableHelperClient::unavailableMessage);
}

} // namespace

TakeoverSystem TakeoverSystem::live(Services services)
{
    TakeoverSystem system;
    // Each operation hands its arguments to a free coroutine by value: nothing captured by the
    // lambda is used after the coroutine's first suspension.
    system.prepare = [helper = services.helper] { return prepareHelper(helper); };
    system.set = [](bool, std::optional<TakeoverEndpoint>, std::optional<TakeoverEndpoint>) {
        return setUnavailable();
    };
    return system;
}
