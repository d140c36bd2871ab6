// telmora-test: backend
// The login screen over the real composition root and the local backend: a second link asked
// for within the minute (an address gets one e-mail a minute) says that one was just sent.
#include "Telmora/Auth/LoginView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Shell/LocalBackend.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/TestBackend.h"
#include "support/WidgetDriving.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
QString keyText(const char* key) { return L10n::string(QString::fromLatin1(key)); }
} // namespace

class LoginBackendTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestBackend> m_backend;

private slots:
    void initTestCase() { m_backend = std::make_unique<TestBackend>(); }

    void aSecondLinkWithinTheMinuteSaysOneWasJustSent_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("sign-in link") << false;
        QTest::newRow("password reset") << true;
    }
    void aSecondLinkWithinTheMinuteSaysOneWasJustSent() {
        QFETCH(bool, reset);
        const QString email = TestBackend::uniqueEmail(QStringLiteral("login-again"));
        m_backend->createUser(email, QStringLiteral("Rätt-lösen-123"));
        AppEnvironment environment(m_backend->configuration(), std::make_shared<InMemorySecretStore>(), {});
        QVERIFY(awaitTask(environment.model().start()).ok());
        LoginView view(environment);
        view.resize(900, 700);
        view.show();
        if (!reset)
            click(view.magicLinkSegment());
        view.emailField()->setText(email);
        QPushButton* ask = reset ? view.forgotButton() : view.submitButton();

        click(ask);
        QTRY_VERIFY(!view.isWorking());
        QVERIFY2(!view.errorMessage(), qPrintable(view.errorMessage().value_or(QString())));
        // The backend on this machine sends no e-mail: the screen says where it lies, and how a
        // new password is chosen here.
        const QString outbox = LocalBackend::defaultOutbox();
        QCOMPARE(view.message(),
                 std::optional<QString>(reset ? L10n::format(QStringLiteral("login.reset.sent.local"),
                                                             {email, outbox, "scripts/backend set-password " + email})
                                              : L10n::format(QStringLiteral("login.link.sent.local"), {email, outbox})));

        click(ask);
        QTRY_VERIFY(!view.isWorking());
        saveScreenshot(&view, reset ? QStringLiteral("LoginView-reset-again") : QStringLiteral("LoginView-link-again"));
        QVERIFY(!view.message());
        QCOMPARE(view.errorMessage(), std::optional<QString>(keyText("error.linkJustSent")));
    }
};

QTEST_MAIN(LoginBackendTest)
#include "tst_LoginBackend.moc"
