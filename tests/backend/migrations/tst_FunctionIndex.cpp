// backend/migrations/FUNCTIONS names, for every database function, the file whose definition
// is the live one once the schema is applied. This test reads the schema files in the order
// the backend applies them and holds that index to them, so a migration that defines a
// function again cannot leave the index pointing at an older file.
#include "Database.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Index = QMap<QString, QString>; // schema.name -> file, as the backend records it

// The statements' own text: comments, string literals and dollar-quoted bodies become a space,
// so a function named in a comment or created by a body's dynamic SQL is not taken for one
// the file defines. Quoted identifiers stay as they are.
QString codeOf(const QString& sql)
{
    static const QRegularExpression dollarTag(QStringLiteral("\\G\\$([A-Za-z_][A-Za-z0-9_]*)?\\$"));
    QString code;
    code.reserve(sql.size());
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        if (c == u'-' && next == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            i = end < 0 ? n : end;
            code += u' ';
        } else if (c == u'/' && next == u'*') {
            // Block comments nest in PostgreSQL.
            int depth = 0;
            do {
                if (sql.mid(i, 2) == u"/*") {
                    ++depth;
                    i += 2;
                } else if (sql.mid(i, 2) == u"*/") {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < n);
            code += u' ';
        } else if (c == u'\'' || c == u'"') {
            // A doubled quote stands for itself inside.
            qsizetype end = i + 1;
            while (end < n && !(sql[end] == c && (end + 1 >= n || sql[end + 1] != c)))
                end += sql[end] == c ? 2 : 1;
            end = qMin(end + 1, n);
            code += c == u'"' ? sql.mid(i, end - i) : QStringLiteral(" ");
            i = end;
        } else if (const QString tag = c == u'$' ? dollarTag.match(sql, i).captured() : QString(); !tag.isEmpty()) {
            const qsizetype end = sql.indexOf(tag, i + tag.size());
            i = end < 0 ? n : end + tag.size();
            code += u' ';
        } else {
            code += c;
            ++i;
        }
    }
    return code;
}

// An identifier as PostgreSQL folds it: unquoted in lower case, quoted as written.
QString identifier(const QString& written)
{
    if (written.startsWith(u'"'))
        return written.mid(1, written.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return written.toLower();
}

const QString identifierPattern = QStringLiteral("(?:\"(?:[^\"]|\"\")*\"|[A-Za-z_][A-Za-z0-9_$]*)");
const QString namePattern = QStringLiteral("(%1)(?:\\s*\\.\\s*(%1))?").arg(identifierPattern);

QString qualified(const QRegularExpressionMatch& match, int first)
{
    const QString one = identifier(match.captured(first));
    return match.capturedLength(first + 1) > 0 ? one + u'.' + identifier(match.captured(first + 1)) : one;
}

// The end of an argument list that starts at `at` ("(" ... ")", types such as numeric(12,2)
// inside), or `at` when there is none.
qsizetype afterArguments(const QString& code, qsizetype at)
{
    while (at < code.size() && code[at].isSpace())
        ++at;
    if (at >= code.size() || code[at] != u'(')
        return at;
    int depth = 0;
    for (; at < code.size(); ++at) {
        if (code[at] == u'(')
            ++depth;
        else if (code[at] == u')' && --depth == 0)
            return at + 1;
    }
    return at;
}

// What one file does to the functions: a create (or replace) defines the name in this file, a
// rename carries the definition to the new name, a drop ends it. In the order written.
void apply(Index& index, const QString& file, const QString& sql)
{
    const QString code = codeOf(sql);
    static const QRegularExpression statement(
        QStringLiteral("\\b(?:(create)\\s+(?:or\\s+replace\\s+)?function|(alter)\\s+function"
                       "|(drop)\\s+function(?:\\s+if\\s+exists)?)\\s+")
            + namePattern,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression renameTo(QStringLiteral("\\G\\s*rename\\s+to\\s+(%1)").arg(identifierPattern),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression nextDropped(QStringLiteral("\\G\\s*,\\s*") + namePattern);
    for (auto it = statement.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = qualified(match, 4);
        if (match.capturedLength(1) > 0) {
            index.insert(name, file);
        } else if (match.capturedLength(2) > 0) {
            const QRegularExpressionMatch rename = renameTo.match(code, afterArguments(code, match.capturedEnd()));
            if (!rename.hasMatch() || !index.contains(name))
                continue;
            const qsizetype dot = name.lastIndexOf(u'.');
            index.insert(name.left(dot + 1) + identifier(rename.captured(1)), index.take(name));
        } else {
            index.remove(name);
            // One drop may name several functions.
            for (qsizetype at = afterArguments(code, match.capturedEnd());;) {
                const QRegularExpressionMatch more = nextDropped.match(code, at);
                if (!more.hasMatch())
                    break;
                index.remove(qualified(more, 1));
                at = afterArguments(code, more.capturedEnd());
            }
        }
    }
}

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The live definitions of a schema folder tree, applied as the backend applies it.
Index liveDefinitions(const QString& root)
{
    Index index;
    for (const instance::SchemaFile& file : instance::schemaFiles(root.toStdString()))
        apply(index, QString::fromStdString(file.rel), read(QString::fromStdString(file.path)));
    return index;
}

// The index file: "schema.name  file" lines; "#" lines and empty lines are for the reader.
Index indexFile(const QString& path)
{
    Index index;
    for (const QString& line : read(path).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const QStringList words = trimmed.split(QRegularExpression(QStringLiteral("\\s+")));
        index.insert(words.value(0), words.size() == 2 ? words[1] : QStringLiteral("(not one file: %1)").arg(trimmed));
    }
    return index;
}

} // namespace

class tst_FunctionIndex : public QObject {
    Q_OBJECT

private slots:
    void readsWhatEachFileDefines_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("defined");

        QTest::newRow("create") << "create function public.a(x int) returns int as $$ select 1 $$ language sql;"
                                << "public.a";
        QTest::newRow("any case and white space")
            << "CREATE  OR\n  Replace\tFUNCTION Public . Total_Sum (x int)" << "public.total_sum";
        QTest::newRow("quoted names keep their case")
            << "create or replace function \"public\".\"Odd\"\"Name\"()" << "public.Odd\"Name";
        QTest::newRow("a name without its schema") << "create function helper()" << "helper";
        QTest::newRow("comments are not statements")
            << "-- create function public.gone()\n/* create function public.old() /* nested */ "
               "create function public.older() */ create function public.kept()"
            << "public.kept";
        QTest::newRow("a body's own text is not a statement")
            << "create function public.outer() returns void as $body$ begin execute 'create function "
               "public.inner()'; end $body$ language plpgsql;"
            << "public.outer";
        QTest::newRow("a string is not a statement")
            << "select 'create function public.said()'; create function public.made()" << "public.made";
        QTest::newRow("a rename carries the definition")
            << "create function public.pay(uuid); alter function public.pay(numeric(12, 2), text) rename to "
               "pay_unkeyed; create function public.pay(uuid, uuid)"
            << "public.pay public.pay_unkeyed";
        QTest::newRow("a drop ends it")
            << "create function public.a(); create function public.b(); create function public.c(); "
               "drop function if exists public.a(int), public.b(numeric(1,0));"
            << "public.c";
        QTest::newRow("other words that end in the keywords")
            << "select my_create function_x; create function public.real()" << "public.real";
    }

    void readsWhatEachFileDefines()
    {
        QFETCH(QString, sql);
        QFETCH(QString, defined);
        Index index;
        apply(index, QStringLiteral("migrations/0001_x.sql"), sql);
        QCOMPARE(index.keys().join(u' '), defined);
    }

    // A later file's definition is the live one, and a file and its "_inlined" twin of the same
    // number apply in byte order of their names: the base first.
    void theLastFileInTheBackendsOrderWins()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("backend/migrations")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("backend/platform")));
        const auto write = [&](const QString& rel, const QByteArray& sql) {
            QFile file(root.filePath(QStringLiteral("backend/") + rel));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(sql);
        };
        write(QStringLiteral("platform/0001_p.sql"), "create function auth.uid(); create function public.f();");
        write(QStringLiteral("migrations/0001_a.sql"), "create function public.f();");
        write(QStringLiteral("migrations/0002_b_inlined.sql"), "create or replace function public.f();");
        write(QStringLiteral("migrations/0002_b.sql"), "create function public.f();");
        const Index expected{{QStringLiteral("auth.uid"), QStringLiteral("platform/0001_p.sql")},
                             {QStringLiteral("public.f"), QStringLiteral("migrations/0002_b_inlined.sql")}};
        QCOMPARE(liveDefinitions(root.path()), expected);
    }

    void theIndexNamesTheLiveDefinitionOfEveryFunction()
    {
        const QString root = QStringLiteral(TELMORA_SOURCE_DIR);
        const Index live = liveDefinitions(root);
        const Index listed = indexFile(root + QStringLiteral("/backend/migrations/FUNCTIONS"));
        QVERIFY(!live.isEmpty());
        QStringList wrong;
        for (auto it = live.cbegin(); it != live.cend(); ++it)
            if (listed.value(it.key()) != it.value())
                wrong << QStringLiteral("%1 is last defined in %2, the index says %3")
                             .arg(it.key(), it.value(), listed.value(it.key(), QStringLiteral("nothing")));
        for (auto it = listed.cbegin(); it != listed.cend(); ++it)
            if (!live.contains(it.key()))
                wrong << QStringLiteral("%1 is in the index but no file defines it").arg(it.key());
        if (!wrong.isEmpty())
            QFAIL(qPrintable(QStringLiteral("backend/migrations/FUNCTIONS is out of date:\n  ") +
                             wrong.join(QStringLiteral("\n  "))));
    }
};

QTEST_GUILESS_MAIN(tst_FunctionIndex)
#include "tst_FunctionIndex.moc"
