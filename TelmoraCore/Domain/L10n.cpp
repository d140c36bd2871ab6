/*
 * Looks up user texts in JSON tables and fills their placeholders. A lookup goes through table(),
 * which loads each table on first use and keeps it in a cache shared by all threads under one
 * mutex. format() and count() look the text up first and pass it to fill(), which knows nothing of
 * keys or tables.
 */
#include "TelmoraCore/Domain/L10n.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace L10n {

namespace {

// Parsed tables are kept like a resource bundle keeps its loaded tables: the compiled-in
// resources never change while the process runs.
QJsonObject table(const QString& name) {
    static QMutex mutex;
    static QHash<QString, QJsonObject> tables;
    // Held through the loading as well, so two threads asking for a new table don't both read it.
    QMutexLocker locker(&mutex);
    const auto found = tables.constFind(name);
    if (found != tables.constEnd())
        return *found;
    QJsonObject object;
    QFile file(QStringLiteral(":/strings/%1.json").arg(name));
    if (file.open(QIODevice::ReadOnly))
        object = QJsonDocument::fromJson(file.readAll()).object();
    // A table that can't be opened or parsed is stored as an empty object: it isn't tried again,
    // and its keys come back as themselves.
    tables.insert(name, object);
    return object;
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

QString string(const QString& key) {
    return string(key, QString::fromLatin1(defaultTable));
}

QString string(const QString& key, const QString& tableName) {
    const QJsonValue value = table(tableName).value(key);
    return value.isString() ? value.toString() : key;
}

QString Texts::operator()(const char* key) const {
    // Here "table" is the member of Texts, which hides the function of that name.
    return string(QString::fromLatin1(key), QString::fromLatin1(table));
}

QString count(qsizetype n, const QString& oneKey, const QString& manyKey, const QString& table) {
    // The text for one is returned unfilled, so a "%%" in it would stay two signs; 0 takes the
    // `manyKey` text.
    return n == 1 ? string(oneKey, table) : fill(string(manyKey, table), {QString::number(n)});
}

QString format(const QString& key, const QStringList& arguments) {
    return fill(string(key), arguments);
}

QString fill(const QString& format, const QStringList& arguments) {
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%') || i + 1 >= n) {
            out += c;
            continue;
        }
        if (format[i + 1] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // Optional "N$" position, then the conversion.
        qsizetype j = i + 1;
        qsizetype position = -1;
        qsizetype k = j;
        while (k < n && isDigit(format[k]))
            ++k;
        if (k > j && k < n && format[k] == QLatin1Char('$')) {
            // From one-based to zero-based: "%2$@" gives index 1. Digits without a "$", as in
            // "%5d", leave j in place and are skipped below as a width.
            position = format.mid(j, k - j).toLongLong() - 1;
            j = k + 1;
        }
        // Flags, width, precision and length are the argument's own business: it comes as text.
        while (j < n && QStringView(u"-+#0").contains(format[j]))
            ++j;
        while (j < n && (isDigit(format[j]) || format[j] == QLatin1Char('.')))
            ++j;
        while (j < n && QStringView(u"hlqLzjt").contains(format[j]))
            ++j;
        if (j < n && QStringView(u"@dDiuUxXoOfFeEgGaAcCsSp").contains(format[j])) {
            // A numbered placeholder doesn't advance next, so in "%2$@ %@" the second one takes
            // the first argument. An index past the list writes nothing. Arguments are appended
            // without being scanned, so a "%" inside one stays as it is.
            const qsizetype index = position >= 0 ? position : next++;
            if (index >= 0 && index < arguments.size())
                out += arguments.at(index);
            i = j;
            continue;
        }
        // Not a placeholder: just the "%" is copied and i stays on it, so the characters after it
        // are read again as ordinary text, as in "50 % av".
        out += c;
    }
    return out;
}

} // namespace L10n
