#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class AppEnvironment;
class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QVBoxLayout;

// The settings window: the account with sign-out, a summary of the business with a way into the
// company settings, the appearance choice and information about the application. A fixed-size
// window of its own; every value is read from the application model when it changes.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(AppEnvironment& environment, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    // The value shown for a row of a tab ("settings.signedInAs", "settings.period", ...).
    QString rowValue(const QString& labelKey) const;
    QPushButton* signOutButton() const { return m_signOut; }
    QPushButton* companySettingsButton() const { return m_companySettings; }
    QLabel* recoveryHint() const { return m_recovery; }
    QLabel* noBusinessText() const { return m_noBusiness; }
    QRadioButton* appearanceOption(const QString& value) const;
    QPushButton* termsButton() const { return m_terms; }
    QPushButton* privacyButton() const { return m_privacy; }
    QPushButton* webButton() const { return m_web; }

    // The maker's web site: start page, terms and privacy policy.
    static QString webAddress(const QString& path = QString());

    // Raises the first visible window that is not the settings window; none: nothing happens.
    static void bringMainWindowForward();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void signOut();

    AppEnvironment& m_environment;
    QTabWidget* m_tabs;
    QStringList m_tabSymbols;
    QHash<QString, QLabel*> m_values;
    QPushButton* m_signOut;
    QLabel* m_recovery;
    QWidget* m_businessRows;
    QLabel* m_noBusiness;
    QPushButton* m_companySettings;
    QButtonGroup* m_appearance;
    QPushButton* m_terms;
    QPushButton* m_privacy;
    QPushButton* m_web;
};
