// The General pane of the preferences window.
#include "app/preferences/QVRGeneralPreferencesViewController.h"

#include "app/preferences/GlobalShortcut.h"
#include "app/window/WindowModes.h"

#include "hotkey/KRRecorderControl.h"
#include "platform/core/UserDefaults.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRUtilities.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QStyle>

namespace {

} // namespace

// Each popup item carries its size as item data. viewWillAppear finds the stored size with
// findData, and changeTextSize reads it back from currentData.
const QList<int>& QVRGeneralPreferencesViewController::textSizes()
{
    static const QList<int> sizes{9, 10, 11, 12, 13, 14, 16, 18, 20, 24, 28, 36, 48};
    return sizes;
}

QVRGeneralPreferencesViewController::QVRGeneralPreferencesViewController(platform::UserDefaults& defaults,
                                                                         GlobalShortcut& shortcut,
                                                                         WindowModes& modes, QWidget* parent)
    : QVRPreferencesViewController(parent), m_defaults(defaults), m_shortcut(shortcut), m_modes(modes),
      m_textSizeLabel(new QLabel(this)), m_shortcutLabel(new QLabel(this)), m_showInLabel(new QLabel(this)),
      m_textSizePopup(new QComboBox(this)), m_keyRecorder(new KRRecorderControl(this)),
      m_showInPopup(new QComboBox(this)), m_hideAutomaticallyButton(new QCheckBox(this)),
      m_startAtLoginButton(new QCheckBox(this))
{
    setObjectName(QStringLiteral("generalPreferences"));
    setTitle(QVRLocalizedString(QStringLiteral("General")));

    m_textSizeLabel->setText(QVRLocalizedString(QStringLiteral("Text size:")));
    m_shortcutLabel->setText(QVRLocalizedString(QStringLiteral("Keyboard shortcut:")));
    m_showInLabel->setText(QVRLocalizedString(QStringLiteral("Show Quillary in:")));
    // The text shown is the number, and the item data is the same number as an int.
    for (int size : textSizes())
        m_textSizePopup->addItem(QString::number(size), size);
    // Index 0 is Dock and index 1 is Menu Bar. changeShowIn and viewWillAppear both depend on this
    // order.
    m_showInPopup->addItem(QVRLocalizedString(QStringLiteral("Dock")));
    m_showInPopup->addItem(QVRLocalizedString(QStringLiteral("Menu Bar")));
    m_hideAutomaticallyButton->setText(QVRLocalizedString(QStringLiteral("Hide automatically")));
    m_startAtLoginButton->setText(QVRLocalizedString(QStringLiteral("Start when you log in")));
    m_keyRecorder->setMinimumSize(160, 24);
    // A combination another program has grabbed reaches the recorder only
    // while the recorder holds the whole keyboard; without that it would
    // never arrive, and the recorder would wait for it forever.
    m_keyRecorder->setCanCaptureGlobalHotKeys(true);

    // Fixed object names let these widgets be found by name, independent of their translated
    // texts.
    const std::pair<QWidget*, QString> names[] = {
        {m_textSizePopup, QStringLiteral("textSizePopup")},
        {m_keyRecorder, QStringLiteral("keyRecorder")},
        {m_showInPopup, QStringLiteral("showInPopup")},
        {m_hideAutomaticallyButton, QStringLiteral("hideAutomaticallyButton")},
        {m_startAtLoginButton, QStringLiteral("startAtLoginButton")},
    };
    for (const auto& [widget, name] : names)
        widget->setObjectName(name);
    // Named by their labels, without the colon a screen reader would read.
    for (auto [popup, label] :
         {std::pair{m_textSizePopup, m_textSizeLabel}, std::pair{m_showInPopup, m_showInLabel}})
        popup->setAccessibleName(label->text().chopped(label->text().endsWith(QLatin1Char(':')) ? 1 : 0));

    // FieldsStayAtSizeHint keeps the popups and the recorder at their natural width instead of
    // stretching them across the pane.
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    layout->addRow(m_textSizeLabel, m_textSizePopup);
    layout->addRow(m_shortcutLabel, m_keyRecorder);
    layout->addRow(m_showInLabel, m_showInPopup);
    layout->addRow(QString(), m_hideAutomaticallyButton);
    layout->addRow(QString(), m_startAtLoginButton);

    // activated and clicked come from the user only; selecting or checking
    // from code (viewWillAppear, a settings notice) must not run an action,
    // or showing the pane in Dock mode would turn "Hide Automatically" off.
    connect(m_textSizePopup, &QComboBox::activated, this, [this] { changeTextSize(); });
    connect(m_showInPopup, &QComboBox::activated, this, [this] { changeShowIn(); });
    connect(m_hideAutomaticallyButton, &QCheckBox::clicked, this, [this] { changeHideAutomatically(); });
    connect(m_startAtLoginButton, &QCheckBox::clicked, this, [this] { changeStartAtLogin(); });

    // Opening the preferences registers or removes the login item to match
    // the stored setting.
    m_shortcut.setStartAtLogin(m_shortcut.startAtLogin());
}

QVRGeneralPreferencesViewController::~QVRGeneralPreferencesViewController()
{
    // The delegate, set in viewWillAppear, is cleared before the recorder is destroyed with the
    // pane's other child widgets. The recorder then no longer points at the shortcut object.
    m_keyRecorder->setDelegate(nullptr);
}

QIcon QVRGeneralPreferencesViewController::toolbarImage() const
{
    // The theme icon is used where the theme has one, otherwise a stock icon from the style.
    return QIcon::fromTheme(QStringLiteral("preferences-system"),
                            style()->standardIcon(QStyle::SP_ComputerIcon));
}

void QVRGeneralPreferencesViewController::viewWillAppear()
{
    // The base class grows the window first when this pane needs more height than the window gives
    // it.
    QVRPreferencesViewController::viewWillAppear();
    // The recorder shows the stored combination, and only then is the shortcut object made its
    // delegate.
    m_keyRecorder->setKeyCombo(m_shortcut.keyComboForKey(QVRDefaultsKeys::GlobalShortcut));
    m_keyRecorder->setDelegate(&m_shortcut);
    // The stored size is cast to int and looked up among the item data. A size not in textSizes()
    // gives -1, and the popup keeps its previous selection.
    const int index =
        m_textSizePopup->findData(int(QVRDefaultsKeys::value(m_defaults, QVRDefaultsKeys::TextSize)));
    if (index >= 0)
        m_textSizePopup->setCurrentIndex(index);
    // The mode comes from the window modes object, not from the settings.
    m_showInPopup->setCurrentIndex(m_modes.menuBarMode() ? 1 : 0);
    updateHideAutomatically();
    m_startAtLoginButton->setChecked(m_shortcut.startAtLogin());
    // A new token replaces any earlier one each time the pane appears. viewDidDisappear resets it,
    // so the pane follows settings changes only while it is shown.
    m_defaultsObserver = platform::NotificationCenter::defaultCenter().addObserver(
        QVRUserDefaultsDidChangeNotification, nullptr, this,
        [this](const platform::Notification& notification) {
            userDefaultsDidChange(notification.userInfo.value(QVRUserDefaultsKey).toString(),
                                  notification.userInfo.value(QVRUserDefaultsValue));
        });
}

void QVRGeneralPreferencesViewController::viewDidDisappear()
{
    m_defaultsObserver.reset();
    QVRPreferencesViewController::viewDidDisappear();
}

void QVRGeneralPreferencesViewController::changeTextSize()
{
    QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::TextSize,
                         qint64(m_textSizePopup->currentData().toInt()), true);
}

void QVRGeneralPreferencesViewController::changeShowIn()
{
    // Any index other than 0 asks for menu-bar mode.
    const bool wanted = m_showInPopup->currentIndex() != 0;
    m_modes.setMenuBarMode(wanted);
    // Without a tray the switch is refused: the stored mode, and with it
    // hiding, stay as they were.
    // A switch changes the mode only: hiding stays as the user set it.
    m_showInPopup->setCurrentIndex(m_modes.menuBarMode() ? 1 : 0);
}

void QVRGeneralPreferencesViewController::changeHideAutomatically()
{
    // The checkbox's own state is written. If another place changes the setting,
    // userDefaultsDidChange reads it back.
    QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::HideAutomatically,
                         m_hideAutomaticallyButton->isChecked());
}

void QVRGeneralPreferencesViewController::changeStartAtLogin()
{
    m_shortcut.setStartAtLogin(m_startAtLoginButton->isChecked());
}

void QVRGeneralPreferencesViewController::userDefaultsDidChange(const QString& key, const QVariant& value)
{
    // For start-at-login, the value carried by the notice is used directly. Hiding is read again
    // from the settings. Every other key, text size included, leaves the pane unchanged while it
    // is shown.
    if (key == QVRDefaultsKeys::StartAtLogin.key)
        m_startAtLoginButton->setChecked(value.toBool());
    else if (key == QVRDefaultsKeys::HideAutomatically.key)
        updateHideAutomatically();
}

void QVRGeneralPreferencesViewController::updateHideAutomatically()
{
    // setChecked emits no clicked signal, so showing the value does not write it back through
    // changeHideAutomatically.
    m_hideAutomaticallyButton->setChecked(
        QVRDefaultsKeys::value(m_defaults, QVRDefaultsKeys::HideAutomatically));
}
