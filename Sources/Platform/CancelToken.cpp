#include "Platform/CancelToken.h"

#include <QObject>

#include <atomic>

class CancelToken::State : public QObject {
    Q_OBJECT
public:
    std::atomic_bool cancelled { false };

Q_SIGNALS:
    void tripped();
};

CancelToken CancelToken::create()
{
    CancelToken token;
    token.d = std::make_shared<State>();
    return token;
}

void CancelToken::cancel() const
{
    if (d && !d->cancelled.exchange(true))
        Q_EMIT d->tripped();
}

bool CancelToken::isCancelled() const
{
    return d && d->cancelled.load();
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw Cancelled {};
}

void CancelToken::onCancel(const QObject *context, std::function<void()> handler) const
{
    if (!d)
        return;
    struct Once {
        std::function<void()> handler;
        std::atomic_bool called { false };
    };
    auto once = std::make_shared<Once>();
    once->handler = std::move(handler);
    auto call = [once] {
        if (!once->called.exchange(true))
            once->handler();
    };
    // Queued when cancel() runs on another thread than the context's.
    QObject::connect(d.get(), &State::tripped, context, call, Qt::SingleShotConnection);
    // Covers a token that had tripped already, or tripped before the connection was made.
    if (d->cancelled.load())
        call();
}

#include "CancelToken.moc"
