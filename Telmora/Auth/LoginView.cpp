/*
 * Builds the signed-out form and drives it from a few state fields: the mode, the working flag, a
 * message, an error and whether that error says the backend is away. The setters change those
 * fields and then call refresh(), which rewrites the widgets from them and from the model's
 * notice. A sign-in, link or reset request clears the old lines, checks the input, raises the
 * working flag and starts a coroutine. When the request settles, the coroutine writes the outcome
 * and lowers the flag, provided the view still exists. Signals from the application model lead
 * back to refresh() or drop an error that no longer holds.
 */
#include "Telmora/Auth/LoginView.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The white card behind the form: rounded, with a soft shadow and a hairline border.
class LoginCard : public QWidget {
public:
    // The shadow effect follows the alpha of what the widget paints, so the background has to be
    // translucent; otherwise the shadow would outline a square box instead of the rounded card.
    explicit LoginCard(QWidget* parent = nullptr) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(36);
        shadow->setOffset(0, 6);
        // The cast truncates 20.4 to an alpha of 20 out of 255.
        shadow->setColor(QColor(0, 0, 0, int(255 * 0.08)));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset is half the pen width of 0.5. A stroke is centred on its path, so without the
        // inset its outer half would be clipped at the widget's edge.
        const QRectF area = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath shape;
        shape.addRoundedRect(area, 16, 16);
        painter.fillPath(shape, palette().color(QPalette::Base));
        QColor border = Style::separator(palette());
        // The separator's alpha is multiplied by 3.6 in all: 0.1 becomes 0.36, and anything above
        // about 0.28 is capped at fully opaque, since setAlphaF() takes values from 0 to 1.
        border.setAlphaF(qMin(1.0, border.alphaF() * 6 * 0.6));
        QPen pen(border);
        pen.setWidthF(0.5);
        painter.setPen(pen);
        painter.drawPath(shape);
    }
};

// A line of the form: a symbol and a wrapped text in one colour; the form shows and fills it.
SymbolLabel* messageLine(const QString& symbol, const QColor& colour, QLabel** textOut) {
    // The caller gets two pointers: the line, to show or hide the whole row, and through textOut
    // its inner label, to change the text. textOut must point to a variable, as it is written
    // unconditionally.
    auto* line = new SymbolLabel(symbol, colour, TextStyle::callout);
    *textOut = line->label();
    return line;
}

} // namespace

// Builds the widget tree once; later changes go through refresh(). That method uses nearly all the
// widgets, so the signals leading to it are connected after they exist, and the closing call
// brings the first display in line with the state. The environment is kept by reference and must
// outlive the view.
LoginView::LoginView(AppEnvironment& environment, QWidget* parent) : QWidget(parent), m_environment(environment) {
    setMinimumSize(520, 560);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAutoFillBackground(true);
    applyBackground();

    auto* screen = new QVBoxLayout(this);
    screen->setSpacing(24);
    // This stretch and its twin at the bottom share the spare height equally, which centres the
    // content; the fixed spacing beside each one remains when there is no height to spare.
    screen->addStretch(1);
    screen->addSpacing(24);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    header->addWidget(new TelmoraMark(72), 0, Qt::AlignHCenter);
    auto* title = new QLabel(L10n::text("login.title"));
    QFont titleFont = Style::font(TextStyle::largeTitle, title->font());
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title, 0, Qt::AlignHCenter);
    auto* subtitle = new QLabel(L10n::text("login.subtitle"));
    subtitle->setFont(Style::font(TextStyle::callout, subtitle->font()));
    Style::makeSecondary(subtitle);
    header->addWidget(subtitle, 0, Qt::AlignHCenter);
    screen->addLayout(header);

    // Card.
    auto* card = new LoginCard;
    card->setFixedWidth(400);
    auto* form = new QVBoxLayout(card);
    form->setContentsMargins(28, 28, 28, 28);
    form->setSpacing(16);

    auto* picker = new QWidget;
    picker->setAccessibleName(L10n::text("login.title"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_passwordSegment = new QPushButton(L10n::text("login.submit"));
    m_magicLinkSegment = new QPushButton(L10n::text("login.magicLink"));
    auto* group = new QButtonGroup(this);
    // Checking one segment unchecks the other, and a click on the checked one leaves it checked,
    // so the picker cannot end up with no choice.
    group->setExclusive(true);
    for (QPushButton* segment : {m_passwordSegment, m_magicLinkSegment}) {
        segment->setCheckable(true);
        // Within a dialog, an auto-default button would take over the Return key while it has the
        // focus.
        segment->setAutoDefault(false);
        // The segment can be reached with Tab, but a click on it leaves the focus in the field
        // being typed in.
        segment->setFocusPolicy(Qt::TabFocus);
        segment->setAccessibleName(segment->text());
        segments->addWidget(segment, 1);
        group->addButton(segment);
    }
    m_passwordSegment->setChecked(true);
    styleSegments(picker, 5, 8);
    // clicked comes from the user and not from setChecked(), so refresh() can set the checked
    // state without coming back into setMode().
    connect(m_passwordSegment, &QPushButton::clicked, this, [this] { setMode(Mode::password); });
    connect(m_magicLinkSegment, &QPushButton::clicked, this, [this] { setMode(Mode::magicLink); });
    form->addWidget(picker);

    auto* emailGroup = new QVBoxLayout;
    emailGroup->setSpacing(6);
    emailGroup->addWidget(makeStyledLabel(TextStyle::callout, true, L10n::text("login.email"), false));
    m_email = new QLineEdit;
    m_email->setPlaceholderText(QStringLiteral("namn@exempel.se"));
    m_email->setAccessibleName(L10n::text("login.email"));
    m_email->setMinimumHeight(30);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    emailGroup->addWidget(m_email);
    form->addLayout(emailGroup);

    // The label, the forgot link and the field share one container so that refresh() can hide them
    // with a single call. Text already typed stays in the field while it is hidden.
    m_passwordGroup = new QWidget;
    auto* passwordLayout = new QVBoxLayout(m_passwordGroup);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->setSpacing(6);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(makeStyledLabel(TextStyle::callout, true, L10n::text("login.password"), false));
    passwordRow->addStretch(1);
    m_forgot = new QPushButton(L10n::text("login.forgot"));
    m_forgot->setFlat(true);
    m_forgot->setAutoDefault(false);
    m_forgot->setCursor(Qt::PointingHandCursor);
    m_forgot->setFont(Style::font(TextStyle::callout, m_forgot->font()));
    m_forgot->setAccessibleName(m_forgot->text());
    m_forgot->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }"
                                           "QPushButton:disabled { color: rgba(127, 127, 127, 140); }")
                                .arg(brandAccent().name()));
    passwordRow->addWidget(m_forgot);
    passwordLayout->addLayout(passwordRow);
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setAccessibleName(L10n::text("login.password"));
    m_password->setMinimumHeight(30);
    passwordLayout->addWidget(m_password);
    form->addWidget(m_passwordGroup);

    // Three rows can appear here. setLines() feeds the error and the message, shownNotice() the
    // notice. A notice is held back while there is an error, so the two red rows do not show
    // together.
    m_errorLine = messageLine(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), &m_errorText);
    form->addWidget(m_errorLine);
    m_messageLine = messageLine(QStringLiteral("envelope"), Style::secondary(palette()), &m_messageText);
    Style::makeSecondary(m_messageText);
    // It names the address typed and a folder's path.
    m_messageText->setTextFormat(Qt::PlainText);
    form->addWidget(m_messageLine);
    m_noticeLine = messageLine(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), &m_noticeText);
    // A notice may carry what the backend wrote.
    m_noticeText->setTextFormat(Qt::PlainText);
    form->addWidget(m_noticeLine);
    m_noticeDetails = new DetailsToggle;
    form->addWidget(m_noticeDetails);

    m_submit = new QPushButton;
    // The default flag acts only inside a dialog; in a plain window Return submits through the
    // returnPressed handlers below.
    m_submit->setDefault(true);
    m_submit->setMinimumHeight(32);
    m_submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                                           "font-weight: 600; padding: 6px 12px; }"
                                           "QPushButton:disabled { background: rgba(47, 111, 181, 110); }")
                                .arg(brandAccent().name()));
    // The spinner lives in a layout inside the button. While a request runs, refresh() empties the
    // button's text so that the two do not overlap, and the minimum height keeps the button from
    // shrinking.
    auto* submitLayout = new QHBoxLayout(m_submit);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    m_working = new ActivityIndicator(16);
    QPalette white = m_working->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_working->setPalette(white);
    submitLayout->addWidget(m_working, 0, Qt::AlignCenter);
    form->addWidget(m_submit);

    m_hint = new QLabel(L10n::text("login.magicLinkHint"));
    m_hint->setWordWrap(true);
    m_hint->setFont(Style::font(TextStyle::footnote, m_hint->font()));
    Style::makeSecondary(m_hint);
    form->addWidget(m_hint);

    // Centred between stretches rather than by alignment: the screen then measures the card's
    // wrapped lines at the card's own width, so a two-line message does not squeeze the fields.
    auto* cardRow = new QHBoxLayout;
    cardRow->addStretch(1);
    cardRow->addWidget(card);
    cardRow->addStretch(1);
    screen->addLayout(cardRow);

    // Footer: the web domain as plain text.
    auto* footer = new QLabel(TelmoraConfiguration::builtInServerOrigin().host());
    footer->setFont(Style::font(TextStyle::footnote, footer->font()));
    Style::makeTertiary(footer);
    screen->addWidget(footer, 0, Qt::AlignHCenter);
    screen->addSpacing(24);
    screen->addStretch(1);

    // Tab follows the eye down the card: e-mail, password, sign in, then the links.
    setTabOrder(m_email, m_password);
    // Each call places its second widget directly after its first, so the chain has to be built
    // from front to back.
    setTabOrder(m_password, m_submit);
    setTabOrder(m_submit, m_forgot);
    setTabOrder(m_forgot, m_passwordSegment);
    setTabOrder(m_passwordSegment, m_magicLinkSegment);
    m_email->setFocus();

    // The password field has no such connection, because an empty password does not disable the
    // button; submit() reports it instead.
    connect(m_email, &QLineEdit::textChanged, this, &LoginView::refresh);
    // Return in either field submits; a request already running is not started twice.
    connect(m_email, &QLineEdit::returnPressed, this, [this] {
        // A disabled button does not stop Return in a field, so the flag is checked here. Return
        // with a blank address still reaches submit(), which answers with the text asking for one.
        if (!m_isWorking)
            submit();
    });
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (!m_isWorking)
            submit();
    });
    connect(m_submit, &QPushButton::clicked, this, &LoginView::submit);
    connect(m_forgot, &QPushButton::clicked, this, &LoginView::forgotPassword);
    AppModel& model = environment.model();
    // shownNotice() depends on both the notice and the phase, so a change of either needs a
    // redraw.
    connect(&model, &AppModel::noticeChanged, this, &LoginView::refresh);
    connect(&model, &AppModel::phaseChanged, this, &LoginView::refresh);
    // What said the backend is away is no longer true once it answers or a start went well.
    connect(&model, &AppModel::backendAnswered, this, [this] {
        // Only a flagged error is dropped; one about a missing password, for instance, stays. The
        // message is passed back in because setLines() replaces both lines.
        if (m_errorSaysBackendAway)
            setLines(m_message, std::nullopt);
    });
    refresh();
}

// Reads the application's palette and not the view's own, whose Window colour was overridden by
// the previous call and would not reflect a switch between light and dark.
void LoginView::applyBackground() {
    QPalette p = palette();
    p.setColor(QPalette::Window, brandBackground(QApplication::palette()));
    setPalette(p);
}

// setPalette() in applyBackground() sends a PaletteChange of its own, so this handler is entered
// again. The recursion ends because the second round arrives at the same colour, and setting an
// unchanged palette sends no event.
void LoginView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        applyBackground();
    QWidget::changeEvent(event);
}

// Moves two indexes inwards past the blanks: two spaces, "ab" and a tab have size 5, start stops
// at 2 and end at 4, and mid(2, 2) gives "ab". With blanks alone the indexes meet and the result
// is empty. This is narrower than QString::trimmed(), which also strips line breaks; submit() uses
// that one and does its own check for an empty address.
QString LoginView::trimmedForEnabling(const QString& value) {
    const auto isBlank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && isBlank(value.at(start)))
        ++start;
    while (end > start && isBlank(value.at(end - 1)))
        --end;
    return value.mid(start, end - start);
}

// A notice passes only if it is an error, the user is signed out or being asked to sign in, and
// the form has no error of its own. Once the form's error is cleared, a notice the model still
// holds appears again.
std::optional<QString> LoginView::shownNotice() const {
    const AppModel& model = m_environment.model();
    const std::optional<Notice>& notice = model.notice();
    const bool signingIn = model.phase() == AppModel::Phase::signedOut || model.isAwaitingSignIn();
    if (signingIn && notice && notice->kind == Notice::Kind::error && !m_errorMessage)
        return notice->message;
    return std::nullopt;
}

void LoginView::setMode(Mode mode) {
    // Switching clears nothing and leaves the fields alone.
    m_mode = mode;
    refresh();
}

// A true set by submit() or forgotPassword() is taken back at the end of the matching coroutine;
// until then refresh() keeps both request buttons disabled.
void LoginView::setWorking(bool working) {
    m_isWorking = working;
    refresh();
}

// Replaces both lines at once: an argument without a value removes its line, so a caller has to
// pass on what should stay.
void LoginView::setLines(std::optional<QString> message, std::optional<QString> error, bool errorSaysBackendAway) {
    m_message = std::move(message);
    m_errorMessage = std::move(error);
    // Without an error the flag is forced to false, so a later answer from the backend does not
    // act on a stale one.
    m_errorSaysBackendAway = m_errorMessage && errorSaysBackendAway;
    refresh();
}

// Works from the current state without knowing what changed, so callers must update the fields
// first. It leaves the text of the two input fields alone, and therefore cannot set off
// textChanged and loop.
void LoginView::refresh() {
    // An exclusive group ignores the unchecking of its checked button. On a switch to the link
    // mode this call thus does nothing, and the next one checks its own button and so unchecks
    // this one.
    m_passwordSegment->setChecked(m_mode == Mode::password);
    m_magicLinkSegment->setChecked(m_mode == Mode::magicLink);
    m_passwordGroup->setVisible(m_mode == Mode::password);
    m_hint->setVisible(m_mode == Mode::magicLink);

    // The password is left out of the rule, since the forgot link shares it and needs the address
    // alone.
    const bool enabled = !m_isWorking && !trimmedForEnabling(m_email->text()).isEmpty();
    m_submit->setEnabled(enabled);
    m_forgot->setEnabled(enabled);
    m_submit->setText(m_isWorking ? QString() : L10n::text(m_mode == Mode::magicLink ? "login.magicLink" : "login.submit"));
    // The spinner has no words, so a screen reader gets a loading text meanwhile. Otherwise the
    // name is read back from the button, which is why setText() comes first.
    m_submit->setAccessibleName(m_isWorking ? L10n::text("common.loading") : m_submit->text());
    m_working->setVisible(m_isWorking);

    m_errorLine->setVisible(m_errorMessage.has_value());
    m_errorText->setText(m_errorMessage.value_or(QString()));
    m_messageLine->setVisible(m_message.has_value());
    m_messageText->setText(m_message.value_or(QString()));
    const std::optional<QString> notice = shownNotice();
    m_noticeLine->setVisible(notice.has_value());
    m_noticeText->setText(notice.value_or(QString()));
    // A shown notice implies that the model holds one, which makes the dereference valid.
    const QString details = notice ? m_environment.model().notice()->details : QString();
    // refresh() also runs on each edit of the address, so the details are handed over only when
    // they differ.
    if (details != m_noticeDetails->details())
        m_noticeDetails->setDetails(details);
}

// Rethrowing is the way to get at the type behind an exception pointer. The pointer must not be
// null, which both callers check. Anything other than a TelmoraError is worded as a network
// failure.
QString LoginView::failureText(const AppModel& model, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TelmoraError& e) {
        return model.failureText(e);
    } catch (...) {
        return TelmoraError::network().userMessage();
    }
}

// The lines are cleared first so that the outcome of an earlier attempt does not stand beside the
// new one. The early returns come before the working flag is raised, so the form stays usable
// after them.
void LoginView::submit() {
    setLines(std::nullopt, std::nullopt);
    const QString email = m_email->text().trimmed();
    if (email.isEmpty()) {
        setLines(std::nullopt, L10n::text("login.emailRequired"));
        return;
    }
    // The password is sent as typed: a password of spaces is a password.
    const QString password = m_password->text();
    if (m_mode == Mode::password && password.isEmpty()) {
        setLines(std::nullopt, L10n::text("login.passwordRequired"));
        return;
    }
    // Raised before the coroutine starts: run() executes at once up to its first suspension, and
    // if the request settles without suspending, it lowers the flag before control returns here.
    // Raised afterwards, the flag would stay up.
    setWorking(true);
    // The returned task is dropped and the coroutine carries on by itself. It gets copies of the
    // mode and the texts, so switching the mode or typing meanwhile does not affect the running
    // request. The model is a plain pointer and has to outlive it.
    run(QPointer<LoginView>(this), &m_environment.model(), m_mode, email, password);
}

void LoginView::forgotPassword() {
    setLines(std::nullopt, std::nullopt);
    const QString email = m_email->text().trimmed();
    if (email.isEmpty()) {
        setLines(std::nullopt, L10n::text("login.emailRequired"));
        return;
    }
    setWorking(true);
    runReset(QPointer<LoginView>(this), &m_environment.model(), email);
}

// The screen may be gone when the request returns (a sign-in replaces it): check before use.
QCoro::Task<void> LoginView::run(QPointer<LoginView> view, AppModel* model, Mode mode, QString email,
                                 QString password) {
    // The lambda may capture by reference because the parameters live in the coroutine's frame
    // across the wait. The one element unpacked is an exception pointer, null on success.
    const auto [failure] = co_await settled([&] {
        return mode == Mode::password ? model->signIn(email, password) : model->sendMagicLink(email);
    });
    if (!view)
        co_return;
    // A failure writes the error line and a sent link a confirmation naming the address; a
    // password sign-in that went well writes nothing.
    if (failure)
        view->setLines(std::nullopt, failureText(*model, failure), ViewModelSupport::saysBackendAway(failure));
    else if (mode == Mode::magicLink)
        view->setLines(model->linkSentText(AuthFlow::magicLink, email), std::nullopt);
    view->setWorking(false);
}

// Follows run(), but has no silent outcome: success leaves a confirmation as well.
QCoro::Task<void> LoginView::runReset(QPointer<LoginView> view, AppModel* model, QString email) {
    const auto [failure] = co_await settled([&] { return model->sendPasswordReset(email); });
    if (!view)
        co_return;
    if (failure)
        view->setLines(std::nullopt, failureText(*model, failure), ViewModelSupport::saysBackendAway(failure));
    else
        view->setLines(model->linkSentText(AuthFlow::passwordReset, email), std::nullopt);
    view->setWorking(false);
}
