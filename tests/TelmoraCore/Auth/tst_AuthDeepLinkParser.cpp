/*
 * Checks how a parser turns link text into an optional sign-in callback, e-mailed link or native
 * route. Qt Test runs a slot named with _data first, then the slot of the same name once per row
 * of the table it filled. A row holds a url and the expected value, where an empty optional means
 * refusal. Callbacks and e-mailed links are matched as raw text, so case and escapes count, while
 * routes are percent-decoded and their scheme and host may be upper case. Links accepted as one of
 * the first two are also put to other parser methods, which have to refuse them.
 */
#include "TelmoraCore/Auth/AuthDeepLinkParser.h"

#include <QtTest>

// QTest::addColumn and QFETCH carry values by meta type, so these optional types are declared
// before the slots that use them as columns.
Q_DECLARE_METATYPE(std::optional<AuthCallback>)
Q_DECLARE_METATYPE(std::optional<NativeRoute>)
Q_DECLARE_METATYPE(std::optional<EmailedLink>)

namespace {
// 20 characters: 6 letters, 10 digits and the marks - . _ ~. Row "code 19" drops the last one and
// is refused.
const QString code20 = QStringLiteral("abcDEF0123456789-._~");
// 16 lower-case hex digits times 4 gives 64, the length a state must have; 63 and 65 are both
// refused.
const QString state64 = QStringLiteral("0123456789abcdef").repeated(4);
const QString base = QStringLiteral("telmora-native://app");

// Adds the "?" itself and escapes nothing, so rows can put malformed text straight into the url.
QString callbackURL(const QString& path, const QString& query) { return base + path + "?" + query; }
} // namespace

// The parser gets its scheme and host with capitals, while base is lower case. Callback matching
// is case-sensitive, so the accepted callback rows depend on the constructor lower-casing both.
class AuthDeepLinkParserTest : public QObject {
    Q_OBJECT
    const AuthDeepLinkParser parser{QStringLiteral("Telmora-Native"), QStringLiteral("APP")};

private slots:
    void storesLowerCased()
    {
        QCOMPARE(parser.scheme, QStringLiteral("telmora-native"));
        QCOMPARE(parser.host, QStringLiteral("app"));
    }

    // A callback needs a path from AuthCallbackRoute and exactly two query items, code and state,
    // in either order. Many refused rows change one thing in a good url, so the name of a failing
    // row points to the rule that broke.
    void callbacks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<AuthCallback>>("expected");
        using R = AuthCallbackRoute;
        // A streamed value must have exactly the type of its column, so refusals use this typed
        // empty optional; std::nullopt would not fit.
        const std::optional<AuthCallback> none;
        const QString good = "code=" + code20 + "&state=" + state64;

        QTest::newRow("dashboard") << callbackURL("/dashboard", good)
                                   << std::optional(AuthCallback{R::dashboard, code20, state64});
        QTest::newRow("reset, state first") << callbackURL("/reset-password", "state=" + state64 + "&code=" + code20)
                                            << std::optional(AuthCallback{R::resetPassword, code20, state64});
        // 4096 is the longest code accepted. The url is then 20 + 10 + 1 + 5 + 4096 + 7 + 64 =
        // 4203 characters, well under the length refused in oversizedTextsAreRefused().
        const QString code4096(4096, 'x');
        QTest::newRow("code 4096") << callbackURL("/dashboard", "code=" + code4096 + "&state=" + state64)
                                   << std::optional(AuthCallback{R::dashboard, code4096, state64});
        QTest::newRow("code 19") << callbackURL("/dashboard", "code=" + code20.left(19) + "&state=" + state64) << none;
        QTest::newRow("code 4097") << callbackURL("/dashboard", "code=" + QString(4097, 'x') + "&state=" + state64)
                                   << none;
        // Position 10 of state64 is "a", its first hex letter, so this state differs from a good
        // one in case alone.
        QString upperState = state64;
        upperState[10] = 'A';
        QTest::newRow("state upper hex") << callbackURL("/dashboard", "code=" + code20 + "&state=" + upperState) << none;
        QTest::newRow("state 63") << callbackURL("/dashboard", "code=" + code20 + "&state=" + state64.left(63)) << none;
        QTest::newRow("state 65") << callbackURL("/dashboard", "code=" + code20 + "&state=" + state64 + "0") << none;
        QTest::newRow("state not hex") << callbackURL("/dashboard", "code=" + code20 + "&state=" + QString(64, 'g'))
                                       << none;
        QTest::newRow("third item") << callbackURL("/dashboard", good + "&x=1") << none;
        // Two items are present here, so counting them is not enough: each name has to occur once.
        QTest::newRow("code twice") << callbackURL("/dashboard", "code=" + code20 + "&code=" + code20) << none;
        QTest::newRow("state twice") << callbackURL("/dashboard", "state=" + state64 + "&state=" + state64) << none;
        QTest::newRow("item without =") << callbackURL("/dashboard", "code&state=" + state64) << none;
        QTest::newRow("empty value") << callbackURL("/dashboard", "code=&state=" + state64) << none;
        // An extra & makes an empty third item, which is refused rather than skipped, at the end
        // as well as at the start.
        QTest::newRow("trailing &") << callbackURL("/dashboard", good + "&") << none;
        QTest::newRow("leading &") << callbackURL("/dashboard", "&" + good) << none;
        QTest::newRow("other name") << callbackURL("/dashboard", "Code=" + code20 + "&state=" + state64) << none;
        // %2D is the escape for "-", which a code may contain as itself. The row is still refused:
        // values are checked as written, not decoded first.
        QTest::newRow("escape in code") << callbackURL("/dashboard", "code=" + code20 + "%2D&state=" + state64) << none;
        QTest::newRow("plus in code") << callbackURL("/dashboard", "code=" + code20 + "+&state=" + state64) << none;
        QTest::newRow("= in value") << callbackURL("/dashboard", "code=" + code20 + "=&state=" + state64) << none;
        QTest::newRow("fragment") << callbackURL("/dashboard", good) + "#top" << none;
        // A lone # is already a refusal, so an empty fragment is not treated like a missing one.
        QTest::newRow("empty fragment") << callbackURL("/dashboard", good) + "#" << none;
        QTest::newRow("no query") << base + "/dashboard" << none;
        QTest::newRow("bare ?") << base + "/dashboard?" << none;
        QTest::newRow("upper scheme") << "TELMORA-NATIVE://app/dashboard?" + good << none;
        QTest::newRow("mixed host") << "telmora-native://App/dashboard?" + good << none;
        // %62 is "b", so this path would decode to /dashboard; callback paths are not decoded.
        QTest::newRow("escaped path") << callbackURL("/dash%62oard", good) << none;
        QTest::newRow("trailing slash") << callbackURL("/dashboard/", good) << none;
        QTest::newRow("other host") << "telmora-native://other/dashboard?" + good << none;
        QTest::newRow("other scheme") << "https://app/dashboard?" + good << none;
        QTest::newRow("port") << "telmora-native://app:1/dashboard?" + good << none;
        QTest::newRow("user") << "telmora-native://me@app/dashboard?" + good << none;
        // /kvitton is a valid NativeRoute path, but a good code and state do not turn it into a
        // callback route.
        QTest::newRow("navigation path") << callbackURL("/kvitton", good) << none;
        QTest::newRow("no authority") << "telmora-native:/dashboard?" + good << none;
    }

    void callbacks()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<AuthCallback>, expected);
        // Comparing optionals covers both sides: an empty expected value demands a refusal, a
        // filled one demands equal route, code and state.
        QCOMPARE(parser.callback(url), expected);
        // No text is both: the route refuses every query.
        if (expected)
            QCOMPARE(parser.route(url), std::optional<NativeRoute>());
    }

    // The local backend's e-mailed links, as its gateway writes them.
    void emailedLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<EmailedLink>>("expected");
        const std::optional<EmailedLink> none;
        // 5 * 8 + 3 = 43 characters of letters, digits, - and _, which lies between the refused
        // lengths 19 and 257.
        const QString token = QStringLiteral("Ab0-_").repeated(8) + QStringLiteral("xyz");
        // The type is handed back as the text found in the link. The rows accept magiclink and
        // recovery and refuse signup.
        QTest::newRow("sign-in") << base + "/verify?token=" + token + "&type=magiclink"
                                 << std::optional(EmailedLink{token, QStringLiteral("magiclink")});
        QTest::newRow("reset, type first") << base + "/verify?type=recovery&token=" + token
                                           << std::optional(EmailedLink{token, QStringLiteral("recovery")});
        QTest::newRow("token 19") << base + "/verify?token=" + token.left(19) + "&type=magiclink" << none;
        QTest::newRow("token 257") << base + "/verify?token=" + QString(257, 'x') + "&type=magiclink" << none;
        QTest::newRow("other type") << base + "/verify?token=" + token + "&type=signup" << none;
        // As with callbacks, a third query item refuses the link even when the first two are good.
        QTest::newRow("redirect too") << base + "/verify?token=" + token + "&type=magiclink&redirect_to=x" << none;
        QTest::newRow("token twice") << base + "/verify?token=" + token + "&token=" + token << none;
        QTest::newRow("escape in token") << base + "/verify?token=" + token + "%2D&type=magiclink" << none;
        QTest::newRow("fragment") << base + "/verify?token=" + token + "&type=magiclink#x" << none;
        QTest::newRow("other host") << "telmora-native://other/verify?token=" + token + "&type=magiclink" << none;
        QTest::newRow("upper scheme") << "TELMORA-NATIVE://app/verify?token=" + token + "&type=magiclink" << none;
        QTest::newRow("port") << "telmora-native://app:54321/verify?token=" + token + "&type=magiclink" << none;
        // The query is the one accepted in row "sign-in", so the refusal comes from what stands
        // before it.
        QTest::newRow("the gateway's own") << "http://127.0.0.1:54321/auth/v1/verify?token=" + token + "&type=magiclink"
                                           << none;
        QTest::newRow("other path") << base + "/verify/?token=" + token + "&type=magiclink" << none;
    }

    void emailedLinks()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<EmailedLink>, expected);
        QCOMPARE(parser.emailedLink(url), expected);
        // No text is two kinds of link.
        if (expected) {
            QCOMPARE(parser.callback(url), std::optional<AuthCallback>());
            QCOMPARE(parser.route(url), std::optional<NativeRoute>());
        }
    }

    // A route link consists of scheme, host and path alone; user, port, query or fragment refuse
    // it, even when empty as in "app:" or a bare "?". The path is decoded and must then equal a
    // route's raw value.
    void routes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<NativeRoute>>("expected");
        const std::optional<NativeRoute> none;
        // toPercentEncoding() escapes the UTF-8 bytes but is told to leave "/" alone, so the
        // umlaut becomes %C3%A4 and the leading slash survives. A route added to allCases() gets
        // its own row here.
        for (NativeRoute route : allCases<NativeRoute>())
            QTest::newRow(qPrintable(toRaw(route))) << base + QString::fromLatin1(QUrl::toPercentEncoding(toRaw(route), "/"))
                                                    << std::optional(route);
        // The same path is accepted once its umlaut is escaped, as the rows below show; the raw
        // letter in the link is what refuses it.
        QTest::newRow("raw a-umlaut refused") << base + QStringLiteral(u"/bankavst\u00e4mning") << none;
        QTest::newRow("upper scheme and host") << QStringLiteral("TELMORA-NATIVE://APP/kvitton")
                                               << std::optional(NativeRoute::receipts);
        QTest::newRow("escaped umlaut") << QStringLiteral("telmora-native://APP/bankavst%C3%A4mning")
                                        << std::optional(NativeRoute::bankReconciliation);
        // %CC%88 is U+0308, the combining diaeresis. "a" followed by it is canonically the same
        // letter as U+00E4, so both spellings must reach the same route.
        QTest::newRow("decomposed umlaut") << base + QStringLiteral("/bankavsta%CC%88mning")
                                           << std::optional(NativeRoute::bankReconciliation);
        // This path is also a callback route. Without a query it is navigation; with a code and
        // state it is a callback, and route() refuses it.
        QTest::newRow("dashboard") << base + "/dashboard" << std::optional(NativeRoute::dashboard);
        QTest::newRow("upper path") << base + "/Kvitton" << none;
        QTest::newRow("trailing slash") << base + "/kvitton/" << none;
        QTest::newRow("no slash") << QStringLiteral("telmora-native:kvitton") << none;
        QTest::newRow("query") << base + "/kvitton?x=1" << none;
        QTest::newRow("bare ?") << base + "/kvitton?" << none;
        QTest::newRow("fragment") << base + "/kvitton#top" << none;
        QTest::newRow("bare #") << base + "/kvitton#" << none;
        QTest::newRow("port") << QStringLiteral("telmora-native://app:1/kvitton") << none;
        QTest::newRow("empty port") << QStringLiteral("telmora-native://app:/kvitton") << none;
        QTest::newRow("user") << QStringLiteral("telmora-native://me@app/kvitton") << none;
        QTest::newRow("user and password") << QStringLiteral("telmora-native://me:pw@app/kvitton") << none;
        QTest::newRow("double slash") << base + "//kvitton" << none;
        // Dot segments are not resolved: /a/../kvitton would otherwise shorten to /kvitton and be
        // accepted. The two escaped rows below hold the same rule for %2E.
        QTest::newRow("dot dot") << base + "/a/../kvitton" << none;
        QTest::newRow("escaped dots") << base + "/%2E%2E/kvitton" << none;
        QTest::newRow("escaped dots lower") << base + "/%2e%2e/kvitton" << none;
        QTest::newRow("backslash") << base + "/kvitton\\" << none;
        QTest::newRow("root") << base + "/" << none;
        QTest::newRow("empty path") << base << none;
        QTest::newRow("other host") << QStringLiteral("telmora-native://other/kvitton") << none;
        QTest::newRow("other scheme") << QStringLiteral("https://app/kvitton") << none;
        QTest::newRow("bad escape") << base + "/kvitton%zz" << none;
        // The byte FF never occurs in valid UTF-8, so the escape is well formed but cannot be
        // decoded to text.
        QTest::newRow("escape not utf-8") << base + "/kvitton%FF" << none;
        // %6B is "k", giving /kvitton. Here an escaped plain letter is accepted, in contrast to
        // the callback row "escaped path".
        QTest::newRow("escaped letter") << base + "/%6Bvitton" << std::optional(NativeRoute::receipts);
        // %2F decodes to a slash, so the path becomes //kvitton, which is no route.
        QTest::newRow("escaped slash") << base + "/%2Fkvitton" << none;
        QTest::newRow("escape in host") << QStringLiteral("telmora-native://app%2Fkvitton") << none;
    }

    void routes()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<NativeRoute>, expected);
        QCOMPARE(parser.route(url), expected);
    }

    void oversizedTextsAreRefused()
    {
        // No accepted form comes near the limit; past it nothing is even looked at.
        const QString callback = callbackURL("/dashboard", "code=" + code20 + "&state=" + state64);
        QVERIFY(parser.callback(callback));
        // The url has 20 + 10 + 1 + 5 + 20 + 7 + 64 = 127 characters. With "&" and 8193 - 127 - 1
        // = 8065 times "x" it comes to 8193.
        const QString padded = callback + "&" + QString(8193 - callback.size() - 1, 'x');
        QCOMPARE(padded.size(), 8193);
        QVERIFY(!parser.callback(padded));
        QVERIFY(!parser.route(padded));
        QVERIFY(!parser.route(QString(8193, 'a')));
    }
};

// The Q_OBJECT class lives in a .cpp file, so its moc output must be included after the class;
// without it the program does not link.
QTEST_MAIN(AuthDeepLinkParserTest)
#include "tst_AuthDeepLinkParser.moc"
