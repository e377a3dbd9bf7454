/*
 * Builds an about window with the application name in a larger label, a flat version button that
 * never takes focus, and a text browser that shows fixed HTML credits and opens their links
 * externally. QVRAboutWindowController places the view with no margins inside a platform frame
 * window and makes it a dialog. showWindow centres it over its parent only while it is hidden, so
 * a window already open keeps its place and is just raised.
 */
#include "app/window/QVRAboutWindowController.h"

#include "app/window/NSColorAdditions.h"
#include "platform/ui/DesktopConventions.h"

#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The build number beside the marketing version.
const char* const BundleVersion = "620";

const char* const Credits = R"(<p>Quillary keeps your notes in a plain-text list beside an editor,
with search over your notes and their history.</p>
<p>Built on <a href="https://www.qt.io/">Qt</a>, <a href="https://sqlite.org/">SQLite</a>,
<a href="https://libimobiledevice.org/">libplist</a> and
<a href="https://wiki.gnome.org/Projects/Libsecret">libsecret</a>.</p>
<p><a href="https://quillary.quorvane.com/">quillary.quorvane.com</a></p>)";

} // namespace

QVRVersionButton::QVRVersionButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
}

void QVRVersionButton::setShowsHandCursor(bool shows)
{
    // The flag is only stored here; the cursor itself is set or reset right away.
    m_showsHandCursor = shows;
    if (shows)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

QVRAboutViewController::QVRAboutViewController(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_nameField = new QLabel(this);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setAlignment(Qt::AlignHCenter);
    QFont nameFont = m_nameField->font();
    nameFont.setPixelSize(20);
    nameFont.setWeight(QFont::Medium);
    m_nameField->setFont(nameFont);
    m_nameField->setText(QStringLiteral("Quillary"));

    m_versionButton = new QVRVersionButton(this);
    m_versionButton->setObjectName(QStringLiteral("versionButton"));

    m_creditsView = new QTextBrowser(this);
    m_creditsView->setObjectName(QStringLiteral("creditsView"));
    m_creditsView->setOpenExternalLinks(true);
    m_creditsView->document()->setDocumentMargin(20);
    // The default style sheet applies to HTML inserted after it is set, so it has to come before
    // setHtml for the link colour to show.
    m_creditsView->document()->setDefaultStyleSheet(QStringLiteral("a { color: %1; text-decoration: none; }")
                                                        .arg(NSColorAdditions::quorvaneBlueColor().name()));
    m_creditsView->setHtml(QString::fromUtf8(Credits));

    layout->addWidget(m_nameField);
    layout->addWidget(m_versionButton);
    // Stretch factor 1 gives the credits all the extra height, so the name and version keep their
    // natural size.
    layout->addWidget(m_creditsView, 1);
    updateVersionText();
}

QString QVRAboutViewController::versionText(const QString& shortVersion, const QString& bundleVersion)
{
    // Example: "1.4" and "55" give "1.4 (55)".
    return QStringLiteral("%1 (%2)").arg(shortVersion, bundleVersion);
}

void QVRAboutViewController::updateVersionText()
{
    // QStringLiteral needs a string literal, so the version macro must be defined as one at build
    // time.
    m_versionButton->setText(
        versionText(QStringLiteral(QUILLARY_VERSION), QString::fromLatin1(BundleVersion)));
}

QVRAboutWindowController::QVRAboutWindowController(QWidget* parent) : platform::ui::FrameWindow(parent)
{
    setObjectName(QStringLiteral("aboutWindow"));
    setWindowTitle(QStringLiteral("About Quillary"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_viewController = new QVRAboutViewController(this);
    layout->addWidget(m_viewController);
    // The window is sized before makeDialogWindow, and showWindow centres it using this size.
    resize(340, 300);
    platform::ui::makeDialogWindow(this);
}

void QVRAboutWindowController::showWindow()
{
    // Centring happens only for a hidden window, so reopening one already shown does not move it.
    if (!isVisible())
        platform::ui::centreOver(this, parentWidget());
    show();
    raise();
    activateWindow();
}
