// Decodes a byte stream that arrives in pieces: a character split between two pieces is held back
// until its last byte arrives, never lost or replaced. One per stream and run.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class Utf8Stream {
public:
    enum class Invalid {
        replace, // each invalid sequence becomes U+FFFD
        reject,  // a piece holding an invalid sequence decodes to nothing
    };

    explicit Utf8Stream(Invalid invalid = Invalid::replace) : m_invalid(invalid) { }

    // The text of every complete character in the bytes held back so far followed by `bytes`. With
    // Invalid::reject, none when that text holds an invalid sequence; those bytes are consumed.
    std::optional<QString> decode(QByteArrayView bytes);
    // The end of the stream: a character left incomplete is U+FFFD (replace) or dropped (reject).
    QString finish();
    void reset() { m_held.clear(); }
    qsizetype heldBytes() const { return m_held.size(); }

    // Length of the trailing bytes of `bytes` that begin a character and could still be completed.
    static qsizetype incompleteTail(QByteArrayView bytes);

private:
    Invalid m_invalid;
    QByteArray m_held;
};
