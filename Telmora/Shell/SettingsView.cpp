/*
 * Builds the settings window and keeps it in step with the application model. The constructor lays
 * out four tabs and files each value label in m_values under the localisation key of its row. The
 * refresh method then writes the model's current state into those labels, once at the end of
 * construction and again on four of the model's change signals. Actions go the other way: sign-out
 * passes through the main window when there is one, the company button navigates the model and
 * raises another window, and the appearance choice is stored and applied at once. Rows must be
 * registered before refresh runs, since it looks them up without a null check.
 */
#include "Telmora/Shell/SettingsView.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Shown where a value is absent: no signed-in address, no active session, no organisation number
// or an accounting method that is not recognised.
const QString dash = QStringLiteral("\u2014");

// The button has no parent yet; the layout it is added to gives it one.
QPushButton* linkButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setAccessibleName(title);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The path replaces whatever path the origin has, and an empty one becomes "/", the start page. A
// path must begin with a slash: with a host in front, QUrl treats any other path as invalid and
// toString gives an empty string.
QString SettingsView::webAddress(const QString& path) {
    QUrl url = TelmoraConfiguration::builtInServerOrigin();
    url.setPath(path.isEmpty() ? QStringLiteral("/") : path);
    return url.toString();
}

// Hands the actual sign-out to the main window as a callback, so that it can ask its question
// first. Without a main window the callback runs at once.
void SettingsView::signOut() {
    // The callback is handed away and could run after this method has returned, so it holds the
    // model through a QPointer, which reads as null once the model is destroyed.
    QPointer<AppModel> model(&m_environment.model());
    const auto leave = [model] {
        if (model)
            model->signOut();
    };
    // Leaving the main window's screen as closing it would: unsaved company settings are
    // asked about first, over this window, where "Logga ut" was pressed.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Only the first AppWindow found is asked. The return matters: falling through to the call
        // below would sign out without waiting for the answer.
        if (auto* main = qobject_cast<AppWindow*>(window)) {
            main->askBeforeClosing(leave, this);
            return;
        }
    }
    // Reached only when no AppWindow exists, so there is no screen to ask about.
    leave();
}

void SettingsView::bringMainWindowForward() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The object name set in the constructor is what matches here; hidden windows are passed
        // over because raising them would show nothing.
        if (!window->isVisible() || window->objectName().contains(QLatin1String("Settings")))
            continue;
        // The type is checked as well, so a settings window is skipped even if its object name has
        // been changed.
        if (qobject_cast<SettingsView*>(window))
            continue;
        // Raising changes the stacking order and activating asks for the keyboard focus; one does
        // not imply the other.
        window->raise();
        window->activateWindow();
        return;
    }
}

SettingsView::SettingsView(AppEnvironment& environment, QWidget* parent)
    : QWidget(parent, Qt::Window), m_environment(environment) {
    // bringMainWindowForward recognises this window by the word "Settings" in the name.
    setObjectName(QStringLiteral("SettingsWindow"));
    // The title reuses the menu text without its ellipsis character, so "Settings…" would become
    // "Settings".
    setWindowTitle(L10n::text("menu.settings").remove(QChar(0x2026)));
    setFixedSize(520, 380);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    m_tabs = new QTabWidget;
    outer->addWidget(m_tabs);

    // The key serves twice: it gives the row its visible label text and is the name under which
    // refresh and rowValue find the value label. A key used for two rows would leave the first one
    // without updates, as the second insert replaces it.
    const auto addRow = [this](QFormLayout* form, const char* key) {
        auto* value = new QLabel;
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        form->addRow(L10n::text(key), value);
        m_values.insert(QString::fromLatin1(key), value);
    };
    // The owner must already have a layout, which the pages from newTab do.
    const auto newForm = [](QWidget* owner) {
        auto* box = new QGroupBox;
        auto* form = new QFormLayout(box);
        form->setLabelAlignment(Qt::AlignLeft);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        owner->layout()->addWidget(box);
        return form;
    };
    // Adds the tab and its symbol name together, so that an index in m_tabSymbols is also the
    // index of the tab. changeEvent depends on this when it redraws the icons.
    const auto newTab = [this](const char* key, const char* symbol) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(10);
        m_tabs->addTab(page, Symbols::icon(QString::fromLatin1(symbol)), L10n::text(key));
        m_tabSymbols.append(QString::fromLatin1(symbol));
        return page;
    };

    // Account.
    QWidget* account = newTab("settings.tab.account", "person.crop.circle");
    QFormLayout* accountForm = newForm(account);
    addRow(accountForm, "settings.signedInAs");
    addRow(accountForm, "settings.session");
    m_recovery = new QLabel(L10n::text("login.reset.unsupported"));
    m_recovery->setWordWrap(true);
    m_recovery->setFont(Style::font(TextStyle::callout, m_recovery->font()));
    Style::makeSecondary(m_recovery);
    // The hint and its key symbol share this row widget. refresh hides the row through the parent
    // of m_recovery, so the label must stay a direct child of it.
    auto* recoveryRow = new QWidget;
    auto* recoveryLayout = new QHBoxLayout(recoveryRow);
    recoveryLayout->setContentsMargins(0, 0, 0, 0);
    recoveryLayout->addWidget(Symbols::label(QStringLiteral("key"), 14, Symbols::Tone::secondary), 0, Qt::AlignTop);
    recoveryLayout->addWidget(m_recovery, 1);
    accountForm->addRow(recoveryRow);
    auto* signOutBox = new QGroupBox;
    auto* signOutLayout = new QHBoxLayout(signOutBox);
    m_signOut = new QPushButton(L10n::text("settings.signOut"));
    m_signOut->setAccessibleName(m_signOut->text());
    m_signOut->setAutoDefault(false);
    // The colour is limited to the enabled state, so the button does not stay red while nobody is
    // signed in.
    Style::setStyleSheetFollowingAppearance(m_signOut,
                                            QStringLiteral("QPushButton:enabled { color: %1; }").arg(Style::red().name()));
    signOutLayout->addWidget(m_signOut);
    signOutLayout->addStretch(1);
    account->layout()->addWidget(signOutBox);
    // QLayout itself has no addStretch. The cast holds because newTab gives each page a
    // QVBoxLayout; the stretch keeps the boxes at the top.
    static_cast<QVBoxLayout*>(account->layout())->addStretch(1);
    connect(m_signOut, &QPushButton::clicked, this, &SettingsView::signOut);

    // Business.
    QWidget* business = newTab("settings.tab.business", "building.2");
    // This text and the group of rows below it are alternatives: refresh shows exactly one of
    // them, depending on whether the model has a business.
    m_noBusiness = new QLabel(L10n::text("error.business"));
    Style::makeSecondary(m_noBusiness);
    business->layout()->addWidget(m_noBusiness);
    m_businessRows = new QGroupBox;
    auto* businessForm = new QFormLayout(m_businessRows);
    addRow(businessForm, "settings.company");
    addRow(businessForm, "customers.orgNumber");
    addRow(businessForm, "settings.vatRegistered");
    addRow(businessForm, "settings.accountingMethod");
    addRow(businessForm, "settings.period");
    addRow(businessForm, "settings.currency");
    business->layout()->addWidget(m_businessRows);
    auto* companyRow = new QHBoxLayout;
    const QString companySubtitle = L10n::string(QStringLiteral("subtitle"), QStringLiteral("Company"));
    companyRow->addWidget(makeStyledLabel(TextStyle::caption, true, companySubtitle), 1);
    m_companySettings = linkButton(L10n::string(QStringLiteral("title"), QStringLiteral("Company")));
    QPalette accent = m_companySettings->palette();
    accent.setColor(QPalette::ButtonText, brandAccent());
    m_companySettings->setPalette(accent);
    companyRow->addWidget(m_companySettings, 0, Qt::AlignVCenter);
    static_cast<QVBoxLayout*>(business->layout())->addLayout(companyRow);
    static_cast<QVBoxLayout*>(business->layout())->addStretch(1);
    // The model is sent to the company settings route first, then the window that shows it is
    // brought in front of this one.
    connect(m_companySettings, &QPushButton::clicked, this, [this] {
        m_environment.model().navigate(NativeRoute::settings);
        bringMainWindowForward();
    });

    // Appearance.
    QWidget* appearance = newTab("settings.tab.appearance", "circle.lefthalf.filled");
    auto* appearanceBox = new QGroupBox;
    auto* appearanceForm = new QFormLayout(appearanceBox);
    auto* options = new QWidget;
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    m_appearance = new QButtonGroup(this);
    const QString current = Appearance::stored();
    for (const auto& [value, key] : {std::pair{"system", "settings.appearance.system"},
                                     std::pair{"light", "settings.appearance.light"},
                                     std::pair{"dark", "settings.appearance.dark"}}) {
        auto* option = new QRadioButton(L10n::text(key));
        // The property carries the value to store. Both the toggle handler and appearanceOption
        // read it, so the button text can be translated freely.
        option->setProperty("appearance", QString::fromLatin1(value));
        // The stored choice is checked before the handler is connected, so opening the window does
        // not store or apply anything. A stored value outside the three leaves every option
        // unchecked.
        option->setChecked(current == QLatin1String(value));
        m_appearance->addButton(option);
        optionsLayout->addWidget(option);
    }
    appearanceForm->addRow(L10n::text("settings.appearance"), options);
    appearanceForm->addRow(makeStyledLabel(TextStyle::caption, true, L10n::text("settings.appearanceHint")));
    appearance->layout()->addWidget(appearanceBox);
    static_cast<QVBoxLayout*>(appearance->layout())->addStretch(1);
    // An exclusive group reports two toggles per change. Going from light to dark gives "light,
    // unchecked" and "dark, checked"; only the second is acted on.
    connect(m_appearance, &QButtonGroup::buttonToggled, this, [](QAbstractButton* button, bool checked) {
        if (!checked)
            return;
        const QString value = button->property("appearance").toString();
        Appearance::store(value);
        Appearance::apply(value);
    });

    // About.
    QWidget* about = newTab("settings.tab.about", "info.circle");
    auto* aboutBox = new QGroupBox;
    auto* aboutLayout = new QVBoxLayout(aboutBox);
    auto* identity = new QHBoxLayout;
    identity->setSpacing(14);
    identity->addWidget(new TelmoraMark(48), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = new QLabel(L10n::text("app.name"));
    name->setFont(Style::font(TextStyle::headline, name->font()));
    auto* tagline = new QLabel(L10n::text("app.tagline"));
    tagline->setFont(Style::font(TextStyle::callout, tagline->font()));
    Style::makeSecondary(tagline);
    names->addWidget(name);
    names->addWidget(tagline);
    identity->addLayout(names, 1);
    aboutLayout->addLayout(identity);
    auto* aboutForm = new QFormLayout;
    addRow(aboutForm, "settings.version");
    addRow(aboutForm, "settings.build");
    addRow(aboutForm, "settings.server");
    aboutLayout->addLayout(aboutForm);
    aboutLayout->addWidget(makeStyledLabel(TextStyle::caption, true, L10n::text("settings.nativeInfo")));
    auto* links = new QHBoxLayout;
    m_terms = linkButton(L10n::text("settings.terms"));
    m_privacy = linkButton(L10n::text("settings.privacy"));
    m_web = linkButton(L10n::text("settings.openWeb"));
    links->addWidget(m_terms);
    links->addWidget(m_privacy);
    links->addStretch(1);
    links->addWidget(m_web);
    aboutLayout->addLayout(links);
    about->layout()->addWidget(aboutBox);
    static_cast<QVBoxLayout*>(about->layout())->addStretch(1);
    connect(m_terms, &QPushButton::clicked, this, [] { openExternalLink(webAddress(QStringLiteral("/villkor"))); });
    connect(m_privacy, &QPushButton::clicked, this,
            [] { openExternalLink(webAddress(QStringLiteral("/integritetspolicy"))); });
    connect(m_web, &QPushButton::clicked, this, [] { openExternalLink(webAddress()); });

    AppModel& model = environment.model();
    // Each of these signals leads to a full refresh instead of an update of single rows, so the
    // order in which they arrive does not matter.
    for (auto signal : {&AppModel::phaseChanged, &AppModel::sessionCacheChanged, &AppModel::businessChanged,
                        &AppModel::pendingPasswordRecoveryChanged})
        connect(&model, signal, this, &SettingsView::refresh);
    // Must come last, when all labels and buttons that refresh touches have been created.
    refresh();
}

// The appearance is chosen here: the tab symbols follow it at once.
void SettingsView::changeEvent(QEvent* event) {
    // The icons are made again from their symbol names. A palette change that arrives before the
    // first tab is harmless to the loop, as the symbol list is still empty.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        for (int tab = 0; tab < m_tabSymbols.size(); ++tab)
            m_tabs->setTabIcon(tab, Symbols::icon(m_tabSymbols.at(tab)));
    }
    QWidget::changeEvent(event);
}

// An unknown key gives an empty string, whereas a known row without a value gives the dash.
QString SettingsView::rowValue(const QString& labelKey) const {
    QLabel* value = m_values.value(labelKey);
    return value ? value->text() : QString();
}

// Returns null for a value that no option carries. The cast holds because only radio buttons are
// added to the group.
QRadioButton* SettingsView::appearanceOption(const QString& value) const {
    for (QAbstractButton* button : m_appearance->buttons()) {
        if (button->property("appearance").toString() == value)
            return static_cast<QRadioButton*>(button);
    }
    return nullptr;
}

// Rewrites every row from the model without comparing with what is shown, so it can be called at
// any time after construction.
void SettingsView::refresh() {
    const AppModel& model = m_environment.model();
    // The key must have been registered with addRow: for an unknown key the lookup gives a null
    // label, which is used directly.
    const auto set = [this](const char* key, const QString& value) {
        m_values.value(QString::fromLatin1(key))->setText(value);
    };
    set("settings.signedInAs", model.signedInEmail().value_or(dash));
    set("settings.session", model.isSignedIn() ? L10n::text("settings.sessionActive") : dash);
    // Hides the whole row, symbol included, and not just the text.
    m_recovery->parentWidget()->setVisible(model.pendingPasswordRecovery());
    m_signOut->setEnabled(model.isSignedIn());

    const std::optional<Business>& business = model.business();
    m_noBusiness->setVisible(!business);
    m_businessRows->setVisible(business.has_value());
    // Without a business the rows are only hidden and keep their last texts. The period is worked
    // out for the moment of the refresh, so it changes with the next refresh and not with the
    // clock.
    if (business) {
        set("settings.company", business->companyName);
        set("customers.orgNumber", business->orgNumber.value_or(dash));
        set("settings.vatRegistered", L10n::text(business->vatRegistered ? "common.yes" : "common.no"));
        // Two stored method names are translated to display names; any other value leaves the
        // dash.
        QString method = dash;
        if (business->accountingMethod == QStringLiteral("kontantmetoden"))
            method = QStringLiteral("Kontantmetoden (bokslutsmetoden)");
        else if (business->accountingMethod == QStringLiteral("faktureringsmetoden"))
            method = QStringLiteral("Faktureringsmetoden");
        set("settings.accountingMethod", method);
        set("settings.period", business->fiscalPeriod(QDateTime::currentDateTime()).displayLabel());
        set("settings.currency", business->currency);
    }

    set("settings.version", model.appVersion());
    set("settings.build", model.buildNumber());
    set("settings.server", model.serverAddress());
}
