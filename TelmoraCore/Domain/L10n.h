#pragma once

#include <QString>
#include <QStringList>

// User texts by key, from the compiled-in string tables (:/strings/<table>.json). The default
// table is "Localizable"; the named tables are "Company", "Dashboard", "Invoicing", "Vouchers".
// A key without a text comes back as the key itself, so a gap shows up instead of vanishing.
namespace L10n {

inline constexpr const char* defaultTable = "Localizable";

QString string(const QString& key);
QString string(const QString& key, const QString& table);

// The texts of one table by keys written in the source, as the screens and view models ask
// for theirs: text("common.cancel"), invoicingText("status.draft").
struct Texts {
    const char* table;
    QString operator()(const char* key) const;
};

inline constexpr Texts text{defaultTable};
inline constexpr Texts companyText{"Company"};
inline constexpr Texts dashboardText{"Dashboard"};
inline constexpr Texts invoicingText{"Invoicing"};
inline constexpr Texts vouchersText{"Vouchers"};

// The default table's text as a format: "%@" takes the next argument, "%1$@" a numbered one.
// Other printf conversions ("%d", "%2$ld", "%.2f") take their argument the same way: callers
// pass every argument already as text. "%%" is a per cent sign.
QString format(const QString& key, const QStringList& arguments);

// The placeholder filling of format(), for a text already looked up.
QString fill(const QString& format, const QStringList& arguments);

// A count with its noun: the text of `oneKey` for exactly one ("1 post"), otherwise the text of
// `manyKey` filled with the number ("0 poster", "3 poster").
QString count(qsizetype n, const QString& oneKey, const QString& manyKey,
              const QString& table = QString::fromLatin1(defaultTable));

} // namespace L10n
