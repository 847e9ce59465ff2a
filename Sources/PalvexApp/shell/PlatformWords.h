// Words that name keys, programs and parts of another desktop system, mapped to what a Linux
// user has, applied to every shown text right after its translation (code that matches texts
// keeps seeing the original bytes).
#pragma once

#include <QString>

#include <vector>

class PlatformWords {
public:
    struct Row {
        QString from;
        QString to;
        bool english; // a row of the English table, else of the Chinese one
    };

    // `installLocation` stands for the folder applications are installed in.
    explicit PlatformWords(const QString &installLocation);

    // A text holding a Han ideograph takes the Chinese rows, any other the English ones; key
    // symbols map in both. A text with nothing to map comes back as it is.
    QString apply(const QString &text) const;

    const std::vector<Row> &rows() const { return m_rows; }

private:
    std::vector<Row> m_rows; // longest first within each language
};
