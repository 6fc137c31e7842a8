/*
 * Main window of the updater. A timer tick runs LookForNewDevices, then PollPass, then
 * VersionPass: these read the device structure and versions through the tovamod library and the
 * firmware offer from z5setup.cfg. A click runs UpdatePart, which checks the setup file with
 * ReadSetup and then starts, sends and finishes one part. The wait timer then sends the next part
 * or ends the update in EndOfPause. Library calls run window events while they wait, so
 * gLibraryDepth, fInPollPass and fInClick mark busy time, and WhenIdle holds clicks, ticks and
 * closing until Idle(). A part that fails is stored with its target, and a later click on that
 * same target resumes there.
 */
#include "uMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bidi.h"
#include "crc.h"
#include "datafolder.h"
#include "global.h"
#include "handlerguard.h"
#include "pictures.h"
#include "statusfile.h"
#include "textconv.h"
#include "tovamod.h"
#include "z5clock.h"
#include "z5programdir.h"
#include "z5pump.h"

// Handles of the single device that PollPass found, taken from the library's structure. Both are
// cleared before tovamod_uninit, so events pumped during shutdown cannot use them.
void* DeviceHandle = nullptr;
void* SensorHandle = nullptr;
// Parameter 4 of the radio unit as read by the last poll pass. Each pass resets it to 0 first, and
// UpdatePart refuses to start while it lies between 2 and 253.
int32_t RadioParam4 = 0;
// Installed firmware with the major version in the upper byte and the minor in the lower, e.g.
// 0x0105 for 1.5. It is -1 when the read failed.
int32_t InstalledFirmware = 0;
int32_t LanguageIndex = 1;
QChar DecimalSeparator = u'.';
std::unique_ptr<TConfigfile> SetupConfig;
std::unique_ptr<TConfigfile> LangConfig;
TUpdateJob UpdateJob;
// Raised by each poll pass that rebuilds the display. A click remembers the value it saw and is
// dropped if a pass has run before the click gets to act.
uint32_t DisplayGeneration = 0;

namespace {

// Set from the start of an update until it finishes or fails; closing and exit are refused
// meanwhile.
bool gUpdateRunning = false;
// Depth of nested library calls counted by LibrarySection and TLibraryCall. While above zero,
// LibraryBusy() is true and Idle() is false.
int gLibraryDepth = 0;

// Marks the time spent inside library calls; events pumped meanwhile must not
// start another library request.
class LibrarySection {
public:
    LibrarySection() { ++gLibraryDepth; }
    ~LibrarySection() { --gLibraryDepth; }
    // Not copyable, so each object stands for exactly one increment and one decrement.
    LibrarySection(const LibrarySection&) = delete;
    LibrarySection& operator=(const LibrarySection&) = delete;
};

// The library's reply waits run the window's events.
void PumpQtEvents() {
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::processEvents();
}

// Panel colours: white for normal work, red after a refusal or failure, light green once an update
// has finished.
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kLightGreen(0xC0, 0xDC, 0xC0);

// Language list items: flag at the top-left, text beside it.
class LanguageDelegate : public QStyledItemDelegate {
public:
    LanguageDelegate(TfrmMain* form, QObject* parent) : QStyledItemDelegate(parent), fForm(form) {}
    // Fills the background and sets the pen for the selection state, then leaves flag and text to
    // ComboLanguageDrawItem. save/restore keep these settings from reaching the next item.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        fForm->ComboLanguageDrawItem(*painter, index.row(), option.rect);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Rows are 18 pixels high whatever the style's own hint says.
        s.setHeight(18);
        return s;
    }

private:
    TfrmMain* fForm;
};

// Flag with every 0x808080 pixel transparent.
QPixmap FlagPicture(int k) {
    // Converted to ARGB32 so that each pixel is one QRgb whose alpha can be set.
    QImage image = LanguageFlag(k).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Only the RGB part is compared; a matching pixel becomes 0, fully transparent.
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == 0x808080) line[x] = 0;
    }
    return QPixmap::fromImage(image);
}

}  // namespace

bool UpdateRunning() { return gUpdateRunning; }
bool LibraryBusy() { return gLibraryDepth > 0; }
TLibraryCall::TLibraryCall() { ++gLibraryDepth; }
TLibraryCall::~TLibraryCall() { --gLibraryDepth; }

// Major version in bits 8-15, minor in bits 0-7, printed without padding: 0x0105 (261) gives "1.5"
// and 0x0109 gives "1.9".
QString VersionText(int32_t Version) {
    const auto v = static_cast<uint32_t>(Version);
    return QString::number((v >> 8) & 0xFF) + u'.' + QString::number(v & 0xFF);
}

// ---- form --------------------------------------------------------------------

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {
    // Widgets come first: the status mirror and the connections below need them.
    LayOut();
    MirrorStatusPanel(Panel2, Label3, Label6);
    Timer1 = new QTimer(this);
    // Polling every 500 ms, passed through z5::Scaled like each time span in this window.
    Timer1->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(z5::Scaled(500)));
    connect(Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
    waittimer = new QTimer(this);
    // Pause of 10 s after each part, before the next part or the end of the update.
    waittimer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(z5::Scaled(10000)));
    connect(waittimer, &QTimer::timeout, this, &TfrmMain::waittimerTimer);
    connect(ComboDevice, &QComboBox::activated, this, [this] { ComboDeviceChange(); });
    connect(ComboLanguage, &QComboBox::activated, this, [this] { ComboLanguageChange(); });
    connect(BtnUpdate, &QPushButton::clicked, this, [this] { BtnUpdateClick(); });
    connect(BtnExit, &QPushButton::clicked, this, [this] { BtnExitClick(); });
    // From here the library's reply waits run window events. This is why clicks, ticks and closing
    // go through WhenIdle.
    z5::SetMessagePump(PumpQtEvents);
    TntFormCreate();
}

TfrmMain::~TfrmMain() {
    Timer1->stop();
    waittimer->stop();
    // An update in progress ends with its window.
    gUpdateRunning = false;
    // No events reach a window that is being destroyed.
    z5::SetMessagePump(nullptr);
    // The library is shut down only if Initdll succeeded and neither exit nor closing has done so
    // already.
    if (fLibraryInitialised && !fLibraryShutDown) {
        DeviceHandle = nullptr;
        SensorHandle = nullptr;
        tovamod_uninit();
        fLibraryShutDown = true;
    }
    // Releases a wait cursor still set by an update.
    SetHourglass(false);
}

void TfrmMain::LayOut() {
    setFixedSize(610, 487);
    QFont base = font();
    base.setFamilies({QStringLiteral("Arial Unicode MS"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    base.setPixelSize(12);
    setFont(base);
    QFont bold = base;
    bold.setBold(true);
    QFont big = base;
    big.setBold(true);
    big.setPixelSize(17);

    GroupBoxDev = new QGroupBox(this);
    GroupBoxDev->setGeometry(8, 8, 356, 140);
    LabelBezeich = new QLabel(GroupBoxDev);
    LabelBezeich->setGeometry(12, 23, 136, 34);
    ComboDevice = new QComboBox(GroupBoxDev);
    ComboDevice->setGeometry(150, 28, 194, 24);
    LabelSoftw = new QLabel(GroupBoxDev);
    LabelSoftw->setGeometry(12, 59, 136, 34);
    EditFirmware = new QLineEdit(GroupBoxDev);
    EditFirmware->setGeometry(150, 64, 100, 24);
    EditFirmware->setReadOnly(true);
    LabelHardw = new QLabel(GroupBoxDev);
    LabelHardw->setGeometry(12, 95, 136, 34);
    EditHardware = new QLineEdit(GroupBoxDev);
    EditHardware->setGeometry(150, 100, 100, 24);
    EditHardware->setReadOnly(true);

    GroupBoxNew = new QGroupBox(this);
    GroupBoxNew->setGeometry(8, 156, 356, 76);
    LabelNewSoftw = new QLabel(GroupBoxNew);
    LabelNewSoftw->setGeometry(12, 27, 136, 34);
    EditNewFirmware = new QLineEdit(GroupBoxNew);
    EditNewFirmware->setGeometry(150, 32, 100, 24);
    EditNewFirmware->setEnabled(false);

    Image1 = new QLabel(this);
    Image1->setGeometry(376, 9, 223, 223);

    Panel2 = new QFrame(this);
    Panel2->setGeometry(8, 242, 594, 112);
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Sunken);
    Panel2->setAutoFillBackground(true);
    LabelStatus = new QLabel(Panel2);
    Label3 = new QLabel(Panel2);
    LabelDauer = new QLabel(Panel2);
    TimeL = new QLabel(Panel2);
    LabelInfo = new QLabel(Panel2);
    Label6 = new QLabel(Panel2);
    Label6->setFont(bold);
    Label6->setWordWrap(true);
    // Left to right until a language is set; SetSpecificLanguageTxt places the panel again for the
    // language's direction.
    PlaceStatusPanel(Qt::LeftToRight);
    SetPanelColor(kWhite);

    BtnUpdate = new QPushButton(this);
    BtnUpdate->setGeometry(8, 364, 290, 52);
    BtnUpdate->setFont(big);
    BtnExit = new QPushButton(this);
    BtnExit->setGeometry(312, 364, 290, 52);
    BtnExit->setFont(big);

    auto* bar = new QFrame(this);
    bar->setGeometry(0, 426, 610, 61);
    bar->setFrameShape(QFrame::HLine);
    bar->setFrameShape(QFrame::NoFrame);
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, QColor(0xE8, 0xEC, 0xF0));
    bar->setPalette(barPalette);
    // Kept behind the logo and maker labels that lie over it.
    bar->lower();
    Image2 = new QLabel(this);
    Image2->setGeometry(8, 436, 150, 40);
    Image2->setPixmap(LogoPicture());
    // The form filters the logo's events to catch a double-click.
    Image2->installEventFilter(this);
    LabelMaker = new QLabel(this);
    LabelMaker->setGeometry(168, 436, 220, 18);
    LabelMaker->setFont(bold);
    LabelMaker->setText(QStringLiteral("Norrvik Messgeräte GmbH"));
    LabelMakerAddress = new QLabel(this);
    LabelMakerAddress->setGeometry(168, 456, 220, 18);
    LabelMakerAddress->setText(QStringLiteral("www.norrvik-messgeraete.example"));
    ComboLanguage = new QComboBox(this);
    ComboLanguage->setGeometry(398, 444, 204, 24);
    ComboLanguage->setItemDelegate(new LanguageDelegate(this, ComboLanguage));
    ComboLanguage->setIconSize(QSize(kLanguageFlagSize, kLanguageFlagSize));
    ComboLanguage->setMaxVisibleItems(24);
    // Long captions of some languages take a second line instead of running under the boxes.
    for (QLabel* label : {LabelBezeich, LabelSoftw, LabelHardw, LabelNewSoftw}) label->setWordWrap(true);
}

void TfrmMain::PlaceStatusPanel(Qt::LayoutDirection Direction) {
    // Captions in the column where reading starts, each value right after its
    // caption. Every label aligns to the reading start of the language, whatever
    // its own text: "1 min" stands beside an Arabic caption as a sentence does.
    Panel2->setLayoutDirection(Direction);
    const bool rtl = Direction == Qt::RightToLeft;
    const auto place = [this, rtl](QLabel* label, int x, int y, int width, int height) {
        // x is mirrored for right to left. With the panel 594 pixels wide, Label3 (x 144, width
        // 440) moves to 594 - 144 - 440 = 10, and LabelStatus (x 10, width 130) moves to 454.
        label->setGeometry(rtl ? Panel2->width() - x - width : x, y, width, height);
        // AlignAbsolute makes Right mean the right edge even in a right-to-left panel. Label6
        // wraps over its 50 pixels and so aligns to the top.
        label->setAlignment((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute |
                            (label == Label6 ? Qt::AlignTop : Qt::AlignVCenter));
    };
    place(LabelStatus, 10, 8, 130, 20);
    place(Label3, 144, 8, 440, 20);
    place(LabelDauer, 10, 32, 130, 20);
    place(TimeL, 144, 32, 440, 20);
    place(LabelInfo, 10, 56, 130, 20);
    place(Label6, 144, 56, 440, 50);
}

QColor TfrmMain::PanelColor() const { return Panel2->palette().color(QPalette::Window); }

// Repainted at once, since the colour often changes during library calls that may not return to
// the event loop soon.
void TfrmMain::SetPanelColor(const QColor& color) {
    QPalette p = Panel2->palette();
    p.setColor(QPalette::Window, color);
    Panel2->setPalette(p);
    Panel2->repaint();
}

// The text is drawn now, not at the next return to the event loop.
void TfrmMain::ShowAtOnce(QLabel* label, const QString& text) {
    label->setText(text);
    label->repaint();
}

QString TfrmMain::Text(int32_t Id) const {
    QString text;
    GetLanguageText(Id, LanguageIndex, text);
    return text;
}

// fHourglass keeps override cursors from stacking: each set is matched by one restore.
void TfrmMain::SetHourglass(bool on) {
    if (on == fHourglass) return;
    fHourglass = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Runs the action at once when idle. Otherwise it is queued, and a single zero-delay RunDeferred
// is posted however many actions wait.
void TfrmMain::WhenIdle(std::function<void()> action) {
    if (Idle()) {
        action();
        return;
    }
    fDeferred.push_back(std::move(action));
    if (!fDeferredPosted) {
        fDeferredPosted = true;
        QTimer::singleShot(0, this, &TfrmMain::RunDeferred);
    }
}

void TfrmMain::RunDeferred() {
    fDeferredPosted = false;
    if (!Idle()) {
        // Still inside a call, a pass or a part: look again shortly.
        fDeferredPosted = true;
        // Retried every 20 ms (scaled) until no library call, pass or update part is in progress.
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(z5::Scaled(20)), this,
                           &TfrmMain::RunDeferred);
        return;
    }
    std::vector<std::function<void()>> actions;
    // Swapped out first, so actions queued while these run go to a fresh list instead of into the
    // loop running now.
    actions.swap(fDeferred);
    for (auto& action : actions) action();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // A double-click on the logo opens the options and the event is consumed.
    if (watched == Image2 && event->type() == QEvent::MouseButtonDblClick) {
        Image2DblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The start-up settings are applied on the first show only, not each time the window is shown
    // again.
    if (!fShownOnce) {
        fShownOnce = true;
        TntFormShow();
    }
}

// ---- start-up, languages, exit ------------------------------------------------

namespace {

QString SetupFileName() { return ExeDir + QStringLiteral("z5setup.cfg"); }

}  // namespace

void TfrmMain::TntFormCreate() {
    // Flags are made once, with their grey background made transparent.
    for (int k = 0; k < kLanguageFlagCount; ++k) fFlags[static_cast<size_t>(k)] = FlagPicture(k);
    ProgramVersion = "2.1";
    VersionCheck = 1;
    // ExeDir must be known first: both configuration file names below are built from it.
    ExeDir = FindDataDir();
    // Each file on its own, so that one that cannot be created costs only its own object.
    Guarded(this, [] { SetupConfig = std::make_unique<TConfigfile>(SetupFileName()); });
    Guarded(this, [] { LangConfig = std::make_unique<TConfigfile>(WritableFileName(ExeDir, QStringLiteral("z5lang.cfg"))); });
    Guarded(this, [this] {
        UpdateJob.PartIndex = 1;
        BtnUpdate->setEnabled(false);
        ShowAtOnce(Label3, Text(18));
        SetPanelColor(kWhite);
        setpicture(6);
        LanguageIndex = StartLanguage();
        ComboLanguage->clear();
        // Combo row k-1 shows the name Lang<k>, so LanguageIndex serves as the row number.
        for (int k = 1; k <= LanguageCount; ++k) {
            // Without a language list the items keep their flag and get no name.
            const QString name = LangConfig ? LangConfig->ReadText(QStringLiteral("Sprachen"),
                                                                    QStringLiteral("Lang") + QString::number(k), QString())
                                            : QString();
            ComboLanguage->addItem(QIcon(fFlags[static_cast<size_t>(k - 1)]), name);
        }
        SetSpecificLanguageTxt();
    });
}

void TfrmMain::TntFormShow() {
    Guarded(this, [] { DecimalSeparator = u','; });
}

void TfrmMain::SetSpecificLanguageTxt() {
    Guarded(this, [this] {
        ComboLanguage->setCurrentIndex(LanguageIndex);
        setWindowTitle(Text(5) + u' ' + QString::fromStdString(ProgramVersion));
        GroupBoxDev->setTitle(Text(7));
        LabelBezeich->setText(Text(8));
        LabelSoftw->setText(Text(9));
        LabelHardw->setText(Text(10));
        GroupBoxNew->setTitle(Text(11));
        LabelNewSoftw->setText(Text(9));
        LabelStatus->setText(Text(12));
        LabelDauer->setText(Text(13));
        LabelInfo->setText(Text(14));
        // The language's own caption tells its reading direction.
        PlaceStatusPanel(Text(12).isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        BtnUpdate->setText(Text(15));
        BtnExit->setText(Text(16));
        // A language file without any texts is reported once; its captions came from English.
        QStringList unreported;
        // Each language file without texts is reported in one message and remembered, so choosing
        // that language again reports nothing.
        for (const QString& name : LanguageFilesWithoutTexts(LanguageIndex))
            if (!fReportedLanguageFiles.contains(name)) unreported << name;
        fReportedLanguageFiles << unreported;
        // Thrown for Guarded to report only after all captions are set, so the window stays
        // usable.
        if (!unreported.isEmpty()) throw TFileError("No language texts in " + unreported.join(QStringLiteral(", ")).toStdString());
    });
}

void TfrmMain::ComboLanguageChange() {
    // Touches no device: runs also while a library call waits.
    Guarded(this, [this] {
        const int index = ComboLanguage->currentIndex();
        // -1 when the combo holds no items.
        if (index < 0) return;
        LanguageIndex = index;
        SetSpecificLanguageTxt();
        if (LangConfig) {
            try {
                LangConfig->WriteNumber(QStringLiteral("Einstellungen"), QStringLiteral("Sprache"), LanguageIndex);
            } catch (const TFileError&) {
                // A list that cannot be written is reported once; later choices are not stored.
                LangConfig.reset();
                throw;
            }
        }
    });
}

void TfrmMain::ComboLanguageDrawItem(QPainter& Canvas, int Index, const QRect& Rect) {
    int offset = 0;
    // Rows without a flag, or beyond the flag count, get their text at the left edge. Otherwise
    // the text starts 8 pixels right of the flag.
    if (Index >= 0 && Index < kLanguageFlagCount) {
        const QPixmap& flag = fFlags[static_cast<size_t>(Index)];
        if (!flag.isNull()) {
            Canvas.drawPixmap(Rect.topLeft(), flag);
            offset = flag.width() + 8;
        }
    }
    const QString text = ComboLanguage->itemText(Index);
    // A large unclipped rectangle keeps long names from being cut.
    Canvas.drawText(QRect(Rect.left() + offset, Rect.top(), 10000, 10000), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                    text);
}

void TfrmMain::Initdll() {
    Guarded(this, [this] {
        int32_t result;
        {
            LibrarySection busy;
            // Marked busy, so events pumped during initialisation cannot start a library request.
            result = tovamod_init();
        }
        // On failure Timer1 is not started, so polling stays off, and the panel names the networks
        // file.
        if (result != 0) {
            // The networks file is the one thing the library loads at its start.
            SetPanelColor(kRed);
            ShowAtOnce(Label3, Text(47));
            ShowAtOnce(Label6, Text(48) + u' ' + LeftToRight(NetworksFileShown()));
            return;
        }
        fLibraryInitialised = true;
        fLibraryShutDown = false;
        Timer1->start();
    });
}

void TfrmMain::BtnExitClick() {
    WhenIdle([this] {
        Guarded(this, [this] {
            // Refused while an update runs.
            if (UpdateRunning()) return;
            Timer1->stop();
            if (fLibraryInitialised && !fLibraryShutDown) {
                LibrarySection busy;
                // Commands are sent to the device before the library shuts down; Field-Port and
                // Function Generator get one command more.
                if (TypeCode == "DLU" || TypeCode == "DDS") tovamod_Device_SendCmdAndGetResponse(DeviceHandle, "0018,1,\r", 0);
                tovamod_Device_SendCmdAndGetResponse(DeviceHandle, "0025,1,\r", 0);
                DeviceHandle = nullptr;
                SensorHandle = nullptr;
                tovamod_uninit();
                // Marked shut down, so closeEvent and the destructor do not call tovamod_uninit a
                // second time.
                fLibraryShutDown = true;
            }
            DeviceHandle = nullptr;
            SensorHandle = nullptr;
            SetupConfig.reset();
            LangConfig.reset();
            // close() goes through closeEvent, which then finds the library already shut down.
            close();
        });
    });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Closing is refused while an update runs.
    if (UpdateRunning()) {
        event->ignore();
        return;
    }
    if (!Idle()) {
        // Closing from inside a library wait: close once the call has returned.
        event->ignore();
        WhenIdle([this] { close(); });
        return;
    }
    Timer1->stop();
    waittimer->stop();
    if (fLibraryInitialised && !fLibraryShutDown) {
        // The handles die with the library; events pumped meanwhile must not use them.
        DeviceHandle = nullptr;
        SensorHandle = nullptr;
        LibrarySection busy;
        tovamod_uninit();
        fLibraryShutDown = true;
    }
    event->accept();
}

void TfrmMain::Image2DblClick() {
    Guarded(this, [this] {
        // Opens only when idle, with no update running and an options dialog present.
        if (UpdateRunning() || !Idle() || !frmOptions) return;
        frmOptions->exec();
        // The selection is read again once the dialog has closed.
        ComboDeviceChange();
    });
}

// ---- device display ------------------------------------------------------------

void TfrmMain::setpicture(int32_t n) {
    // fPicture keeps the number of the picture shown.
    fPicture = n;
    Image1->setPixmap(DevicePicture(n));
    Image1->repaint();
}

void TfrmMain::Timer1Timer() {
    // A tick inside a pass (under its message box), a part or a library wait is dropped.
    if (!Idle()) return;
    LookForNewDevices();
}

namespace {

// Runs one library call, marked as such for the events pumped meanwhile.
template <class F>
auto Lib(F&& call) {
    // Returns whatever the call returns. The section marks the library busy for the call's
    // duration, so pumped events are deferred.
    LibrarySection busy;
    return call();
}

// What the setup file offers a section.
enum class Offer { Offered, NoSection, Unreadable, NotANumber };

// A number of the setup file, with blanks around it allowed: Default for a key
// that is missing, nothing for a value that is not a number (Value holds the
// text). Throws TFileError when the file cannot be read.
std::optional<int32_t> SetupNumber(const QString& Section, const QString& Key, int32_t Default, QString& Value) {
    // No line of the file holds a line break.
    const QString missing = QStringLiteral("\n");
    // FindValue hands back the sentinel for a missing key. For example, "Firmwarenumber= 300 "
    // gives 300, "abc" gives no number with Value "abc", and a missing key gives Default.
    Value = SetupConfig->FindValue(Section, Key, missing);
    if (Value == missing) return Default;
    return ParseInt32(QStringView(Value).trimmed());
}

// The key and its value as the refusals name them.
QString SetupKey(const QString& Section, const QString& Key, const QString& Value) {
    // e.g. "z5setup.cfg [RTUU] Firmwarenumber=abc".
    return QStringLiteral("z5setup.cfg [") + Section + QStringLiteral("] ") + Key + u'=' + Value;
}

// Whether the setup file can be read and has Section.
Offer SectionOffer(const QString& Section) {
    // A setup file whose object could not be created at start-up counts as unreadable.
    if (!SetupConfig) return Offer::Unreadable;
    try {
        return SetupConfig->HasSection(Section) ? Offer::Offered : Offer::NoSection;
    } catch (const TFileError&) {
        return Offer::Unreadable;
    }
}

const QString kFirmwareKey = QStringLiteral("Firmwarenumber");

// The firmware that the setup file offers in Section (256 when it names none);
// Value holds the text of one that is not a number.
Offer ReadOffer(const QString& Section, int32_t& Firmware, QString& Value) {
    // Set before any check, so a refusal leaves 256, which VersionText shows as "1.0".
    Firmware = 256;
    const Offer offer = SectionOffer(Section);
    if (offer != Offer::Offered) return offer;
    try {
        const std::optional<int32_t> number = SetupNumber(Section, kFirmwareKey, 256, Value);
        if (!number) return Offer::NotANumber;
        Firmware = *number;
    } catch (const TFileError&) {
        return Offer::Unreadable;
    }
    return Offer::Offered;
}

// The device kinds of the display, with what the poll and the version pass show.
struct DeviceRow {
    uint8_t Kind;
    const char* Item;
    const char* Code;
    // PollPicture is shown by the poll pass and Picture by the version pass; for Starter-Port
    // these are 4 and then 12.
    int32_t PollPicture;
    int32_t Picture;
    const char* Duration;
    // Commands are sent before the versions are read; null entries are skipped.
    std::array<const char*, 2> Commands;
};

// The Radio Master and DLU rows get extra handling in PollPass and VersionPass, and the DLU row's
// Commands are not used.
constexpr std::array<DeviceRow, 9> kDevices{{
    {TOVAMOD_KIND_RADIO_MASTER, "Radio Master", "RTUU", 1, 1, "1 min", {nullptr, nullptr}},
    {TOVAMOD_KIND_DESK_PORT, "Desk-Port", "DUU", 4, 4, "1 min", {nullptr, nullptr}},
    {TOVAMOD_KIND_STARTER_PORT, "Starter-Port", "ST", 4, 12, "1 min", {nullptr, nullptr}},
    {TOVAMOD_KIND_SPEED_OF_LIGHT, "Speed of Light Meter", "LIGHTSPEED", 7, 7, "3 min", {nullptr, nullptr}},
    {TOVAMOD_KIND_UNIVERSAL_COUNTER, "Universal Counter", "UNIZ", 8, 8, "2 min", {"0017,1,\r", nullptr}},
    {TOVAMOD_KIND_TIMER62, "Timer 6-2", "TIMER62", 9, 9, "2 min", {"0017,1,\r", nullptr}},
    {TOVAMOD_KIND_FUNCTION_GENERATOR, "Digital Function Generator", "DDS", 10, 10, "2 min", {"0017,1,\r", "0026,1,\r"}},
    {TOVAMOD_KIND_XRAY, "XG 7.1", "XRAY", 11, 11, "1 min", {nullptr, nullptr}},
    {TOVAMOD_KIND_FIELD_PORT, "Field-Port", "DLU", 5, 5, "2 min", {nullptr, nullptr}},
}};

// The radio unit is listed as Radio-Port when the device's parameter 4 is 255 or more, as
// Relay-Port otherwise. The combo text then selects the RTCU or RCU section.
const QString kRadioPort = QStringLiteral("Radio-Port");
const QString kRelayPort = QStringLiteral("Relay-Port");
const QString kFunctionGenerator = QStringLiteral("Digital Function Generator");

}  // namespace

// Parses "major[.minor]" with 1 to 3 major digits, the minor counting as two decimal places. "1.5"
// gives 256 + 50 = 306, "1.09" gives 256 + 9 = 265 and "12" gives 3072. "1.", "", "a.1" and "1234"
// give -1. Beyond two minor digits only the first two count: "1.234" gives 256 + 23 = 279.
int32_t DluFirmwareNumber(const std::string& Text) {
    const size_t point = Text.find('.');
    const std::string major = Text.substr(0, point);
    const std::string minor = point == std::string::npos ? std::string() : Text.substr(point + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (major.empty() || major.size() > 3 || !digits(major) || !digits(minor)) return -1;
    if (point != std::string::npos && minor.empty()) return -1;
    int32_t minorValue = 0;
    if (!minor.empty()) minorValue = (minor[0] - '0') * 10 + (minor.size() > 1 ? minor[1] - '0' : 0);
    return std::stoi(major) * 256 + minorValue;
}

// Idle means no library call, poll pass or update click is in progress.
bool TfrmMain::Idle() const { return !LibraryBusy() && !fInPollPass && !fInClick; }

void TfrmMain::LookForNewDevices() {
    // fInPollPass keeps a tick pumped during the pass's library waits or message box from starting
    // a second pass. fRebuilding is cleared once the pass is over.
    if (fInPollPass) return;
    fInPollPass = true;
    Guarded(this, [this] { PollPass(); });
    fInPollPass = false;
    fRebuilding = false;
}

void TfrmMain::PollPass() {
    THardwareStructure* copy = Lib([] { return tovamod_GetHardwareStructure(); });
    // Nothing changed since the last pass, so the display stays as it is.
    if (!copy || copy->Changed == 0) return;
    // The copy is the library's until this thread asks for the next one; take what the pass needs now.
    const TDeviceStructure* first = copy->First;
    const bool second = first && first->Next;
    const uint8_t kind = first ? first->Kind : 0;
    const QString serial = first && first->SerialNo
                               ? QString::fromUtf16(first->SerialNo, static_cast<qsizetype>(z5_wstr_length(first->SerialNo)))
                               : QString();
    // A click made on the old display is dropped by BtnUpdateClick.
    ++DisplayGeneration;
    fRebuilding = true;
    // A refusal must never come from an earlier device's radio unit.
    RadioParam4 = 0;

    SetPanelColor(kWhite);
    fRedStatusShown = false;
    setpicture(6);
    DeviceHandle = first ? first->Device : nullptr;
    SensorHandle = (first && first->Sensors) ? first->Sensors->Sensor : nullptr;
    ShowAtOnce(Label6, QString());
    ShowAtOnce(Label3, QString());
    ComboDevice->clear();
    TimeL->clear();
    // Serial and kind of the device shown, empty when two are connected. SelectedTarget builds its
    // target from these.
    fShownSerial = second ? QString() : serial;
    fShownKind = second ? 0 : kind;
    // A failed part waits for its own device, which may be away for a while; another device starts afresh.
    if (fFailedTarget && first && !second && (fFailedTarget->Serial != serial || fFailedTarget->Kind != kind))
        ForgetFailedPart();

    // No device at all: the fields are emptied and the status asks for one.
    if (!first) {
        EditFirmware->clear();
        EditHardware->clear();
        BtnUpdate->setEnabled(false);
        ComboDevice->clear();
        Label3->setText(Text(18));
        return;
    }
    if (second) {
        // Ticks meanwhile are dropped, so boxes never stack.
        QMessageBox::critical(this, windowTitle(), Text(20));
        EditFirmware->clear();
        EditHardware->clear();
        BtnUpdate->setEnabled(false);
        Image1->hide();
        Label3->setText(Text(18));
        return;
    }

    for (const DeviceRow& row : kDevices) {
        if (row.Kind != kind) continue;
        if (kind == TOVAMOD_KIND_RADIO_MASTER) {
            // The Radio Master gets a command first. When the library reports a sensor, the radio
            // unit is listed as a second combo item.
            Lib([] { return tovamod_Device_SendCmdAndGetResponse(DeviceHandle, "0009,0,\r", 0); });
            if (!SensorHandle) {
                ComboDevice->addItem(QString::fromLatin1(row.Item));
                ComboDevice->setCurrentIndex(0);
            } else {
                const int32_t a = Lib([] { return tovamod_Device_GetRTUUParam(DeviceHandle, 4); });
                // Parameter 4 of the radio unit is kept in RadioParam4 and written back to the
                // unit as parameter 29.
                RadioParam4 = static_cast<int32_t>(Lib([] { return tovamod_Sensor_GetRtcuParam(SensorHandle, 4); }));
                Lib([] { return tovamod_Sensor_SetRtcuParam(SensorHandle, 29, 1, RadioParam4); });
                ComboDevice->addItem(QString::fromLatin1(row.Item));
                ComboDevice->addItem(a >= 255 ? kRadioPort : kRelayPort);
                // The radio unit, unless the device's own update failed at a part.
                ComboDevice->setCurrentIndex(fFailedTarget && fFailedTarget->Address == 0 ? 0 : 1);
            }
            TypeCode = row.Code;
            setpicture(row.PollPicture);
            TimeL->setText(QString::fromLatin1(row.Duration));
            Image1->show();
        } else {
            ComboDevice->addItem(QString::fromLatin1(row.Item));
            ComboDevice->setCurrentIndex(0);
            TimeL->setText(QString::fromLatin1(row.Duration));
            setpicture(row.PollPicture);
            Image1->show();
            TypeCode = row.Code;
        }
        // The version pass for this kind's row reads the versions and the offer for the item now
        // selected.
        VersionPass();
    }

    // The device had no handle, so nothing can be read. Otherwise the status shows ready unless
    // VersionPass has already shown a red text.
    if (!DeviceHandle) {
        EditFirmware->clear();
        EditHardware->clear();
        BtnUpdate->setEnabled(false);
        Image1->hide();
        Label3->setText(Text(18));
    } else if (!fRedStatusShown) {
        Label3->setText(Text(21));
    }
}

void TfrmMain::ComboDeviceChange() {
    WhenIdle([this] {
        // Deferred past the start of an update: the update owns the controls now.
        if (UpdateRunning()) return;
        Guarded(this, [this] { VersionPass(); });
    });
}

void TfrmMain::VersionPass() {
    BtnUpdate->setEnabled(false);
    // No device known (it was removed): nothing to read, nothing to update.
    if (!DeviceHandle) return;
    // A read that failed gives -1; the data logger's text gives -1 when it is not a version.
    bool unread = false;
    // The setup section of the offer: the type code's, the radio unit's own.
    QString section = QString::fromStdString(TypeCode);
    Offer offer = Offer::Offered;
    QString offerText;
    // Three ways to read: a selected radio unit is read through the sensor handle and its RTCU or
    // RCU section; DLU is read through its version text; any other type is read through the device
    // and its own section.
    if (ComboDevice->currentIndex() >= 1) {
        InstalledFirmware = static_cast<int32_t>(Lib([] { return tovamod_Sensor_GetRtcuParam(SensorHandle, 1); }));
        const auto hardware = static_cast<int32_t>(Lib([] { return tovamod_Sensor_GetRtcuParam(SensorHandle, 0); }));
        // -1 from either read marks the versions as unread.
        unread = InstalledFirmware == -1 || hardware == -1;
        fHardwareText = std::to_string(hardware);
        const bool radioPort = ComboDevice->currentText() == kRadioPort;
        setpicture(radioPort ? 2 : 3);
        section = radioPort ? QStringLiteral("RTCU") : QStringLiteral("RCU");
        offer = ReadOffer(section, UpdateJob.NewFirmware, offerText);
        SetPanelColor(kWhite);
        TimeL->setText(QStringLiteral("1 min"));
        BtnUpdate->setEnabled(true);
    } else if (TypeCode == "DLU") {
        Lib([] { return tovamod_Device_SendCmdAndGetResponse(DeviceHandle, "0017,1,\r", 0); });
        setpicture(5);
        ShowAtOnce(Label3, Text(21));
        ComboDevice->setCurrentIndex(0);
        BtnUpdate->setEnabled(true);
        BtnExit->setEnabled(true);
        ReadDluVersion();
        unread = InstalledFirmware == -1;
        offer = ReadOffer(section, UpdateJob.NewFirmware, offerText);
        TimeL->setText(QStringLiteral("2 min"));
    } else {
        for (const DeviceRow& row : kDevices) {
            // Only the row whose code is TypeCode is used, and DLU never here.
            if (TypeCode != row.Code || TypeCode == "DLU") continue;
            for (const char* command : row.Commands)
                if (command) Lib([command] { return tovamod_Device_SendCmdAndGetResponse(DeviceHandle, command, 0); });
            setpicture(row.Picture);
            InstalledFirmware = Lib([] { return tovamod_Device_GetRTUUParam(DeviceHandle, 1); });
            const int32_t hardware = Lib([] { return tovamod_Device_GetRTUUParam(DeviceHandle, 0); });
            unread = InstalledFirmware == -1 || hardware == -1;
            fHardwareText = std::to_string(hardware);
            offer = ReadOffer(section, UpdateJob.NewFirmware, offerText);
            BtnUpdate->setEnabled(true);
            BtnExit->setEnabled(true);
            TimeL->setText(QString::fromLatin1(row.Duration));
        }
    }

    if (unread) {
        // Nothing is offered to a device whose versions are unknown.
        BtnUpdate->setEnabled(false);
        SetPanelColor(kRed);
        fRedStatusShown = true;
        Label3->setText(Text(49));
        Label6->setText(Text(41));
        Label3->repaint();
        Label6->repaint();
        EditFirmware->clear();
        EditHardware->clear();
        EditNewFirmware->setText(VersionText(UpdateJob.NewFirmware));
        return;
    }
    const bool offered = offer == Offer::Offered;
    // The panel tells the selection's state as it is now, whatever an earlier click left.
    const auto status = [this](bool red, const QString& text) {
        SetPanelColor(red ? kRed : kWhite);
        fRedStatusShown = red;
        ShowAtOnce(Label3, text);
    };
    if (!offered) {
        // Nothing is offered from a setup file that cannot be read, has no section
        // for the device or names no number as the firmware.
        BtnUpdate->setEnabled(false);
        // Not ready: no status rather than one that contradicts the red panel.
        status(true, QString());
        Label6->setText(offer == Offer::NotANumber ? Text(51) + u' ' + LeftToRight(SetupKey(section, kFirmwareKey, offerText))
                                                   : SetupProblem(offer != Offer::Unreadable, section));
    } else if (VersionCheck && InstalledFirmware >= UpdateJob.NewFirmware && !TypeCode.empty()) {
        BtnUpdate->setEnabled(false);
        status(false, Text(21));
        Label6->setText(Text(38));
    } else if (BtnUpdate->isEnabled() && SelectionFailed()) {
        // The update of this item stopped at a part; a click resumes it there.
        status(true, Text(30));
        Label6->setText(fFailedInfo);
    } else {
        status(false, Text(21));
        Label6->setText(QString());
    }
    Label6->repaint();
    // For DLU the firmware field already holds the text that ReadDluVersion showed.
    if (TypeCode != "DLU") EditFirmware->setText(VersionText(InstalledFirmware));
    // Only the first character of the hardware text is shown: hardware 3 shows "3", 12 shows "1".
    EditHardware->setText(fHardwareText.empty() ? QString() : QString::fromLatin1(fHardwareText.substr(0, 1)));
    EditNewFirmware->setText(offered ? VersionText(UpdateJob.NewFirmware) : QString());
}

// For a version text "1.9/3", the firmware "1.9" is shown as "1.09" and becomes 265, and the
// hardware is "3". A null version gives "", hence -1, which VersionPass reports as unread.
void TfrmMain::ReadDluVersion() {
    const char* version = nullptr;
    Lib([&version] { return tovamod_Device_GetVersion(DeviceHandle, &version); });
    const std::string text = version ? version : "";
    const size_t slash = text.find('/');
    // At most 5 firmware characters; a text without "/" is all firmware.
    std::string firmware = text.substr(0, std::min<size_t>(slash, 5));
    fHardwareText = (slash != std::string::npos && slash + 1 < text.size()) ? text.substr(slash + 1, 1) : std::string();
    if (firmware == "1.9") firmware = "1.09";
    EditFirmware->setText(QString::fromLatin1(firmware));
    InstalledFirmware = DluFirmwareNumber(firmware);
    EditHardware->setText(QString::fromLatin1(fHardwareText));
}

// ---- firmware update ------------------------------------------------------------

namespace {

// A part file lent to the library as its firmware stream.
class PartStream {
public:
    // fSize is -1 when the file size cannot be read, and IsOpen is then false.
    explicit PartStream(const QString& path) : fFile(path.toStdString(), std::ios::binary) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path.toStdString(), ec);
        fSize = ec ? -1 : static_cast<int64_t>(size);
        // Context points at this object, so it must stay where it was made; UpdatePart holds it in
        // a unique_ptr until the part is finished.
        fStream.Context = this;
        fStream.Size = [](void* c) { return static_cast<PartStream*>(c)->fSize; };
        // Returns the number of bytes read, which is fewer than count at end of file. It returns
        // -1 for a negative count, a stream in a failed state or a read error. clear() resets the
        // end-of-file state that a short read leaves.
        fStream.Read = [](void* c, void* buffer, int32_t count) -> int32_t {
            auto* self = static_cast<PartStream*>(c);
            if (!self->fFile || count < 0) return -1;
            self->fFile.read(static_cast<char*>(buffer), count);
            if (self->fFile.bad()) return -1;
            const auto n = static_cast<int32_t>(self->fFile.gcount());
            self->fFile.clear();
            return n;
        };
        // The library gets a pointer to this pointer through Variable().
        fHolder = &fStream;
    }
    bool IsOpen() const { return fFile.is_open() && fSize >= 0; }
    int64_t Size() const { return fSize; }
    FirmwareStream* const* Variable() const { return &fHolder; }

private:
    std::ifstream fFile;
    int64_t fSize = -1;
    FirmwareStream fStream{};
    FirmwareStream* fHolder = nullptr;
};

std::string Utf8(const QString& text) { return text.toStdString(); }

}  // namespace

QString TfrmMain::SetupProblem(bool Readable, const QString& Section) const {
    // An unreadable file gives text 42 with the file's path; a missing section gives text 50 with
    // "path [Section]".
    if (!Readable) return Text(42) + u' ' + LeftToRight(SetupFileName());
    return Text(50) + u' ' + LeftToRight(SetupFileName() + QStringLiteral(" [") + Section + u']');
}

// Checks everything a part needs before any device state changes. On refusal Problem holds the
// language text plus the detail. On success Plan holds the part count, paths, device class and
// hardware list.
bool TfrmMain::ReadSetup(const QString& Section, int32_t PartIndex, SetupPlan& Plan, QString& Problem) {
    // The language's text, then what it is about in no language (a path, a key).
    const auto refuse = [&Problem, this](int32_t Id, const QString& Detail) {
        Problem = Text(Id) + u' ' + LeftToRight(Detail);
        return false;
    };
    // The file may have gone bad since the device was shown (removed, replaced by a folder, ...).
    const auto unreadable = [&] {
        Problem = SetupProblem(false, Section);
        return false;
    };
    const QString where = QStringLiteral("z5setup.cfg [") + Section + QStringLiteral("] ");
    if (const Offer offer = SectionOffer(Section); offer != Offer::Offered) {
        Problem = SetupProblem(offer == Offer::NoSection, Section);
        return false;
    }
    // A number of the section; a value that is not one is refused with its key.
    const auto number = [&](const QString& Key, int32_t Default, int32_t& Number) {
        QString text;
        std::optional<int32_t> value;
        try {
            value = SetupNumber(Section, Key, Default, text);
        } catch (const TFileError&) {
            return unreadable();
        }
        if (!value) return refuse(51, SetupKey(Section, Key, text));
        Number = *value;
        return true;
    };
    // MaxFilenames defaults to 1 and must lie in 1..TUpdateJob::MaxParts. A resumed part beyond it
    // is refused, e.g. with "MaxFilenames=3 (4)".
    if (!number(QStringLiteral("MaxFilenames"), 1, Plan.PartCount)) return false;
    if (Plan.PartCount < 1 || Plan.PartCount > TUpdateJob::MaxParts)
        return refuse(43, where + QStringLiteral("MaxFilenames=%1").arg(Plan.PartCount));
    if (PartIndex < 1 || PartIndex > Plan.PartCount)
        return refuse(43, where + QStringLiteral("MaxFilenames=%1 (%2)").arg(Plan.PartCount).arg(PartIndex));
    // Beyond this the library refuses the part before sending anything.
    const int64_t limit = (TypeCode == "DLU" || TypeCode == "LIGHTSPEED") ? 500000 : 100000;
    // Every part file is checked, not only the one sent now, so a later part cannot fail on a
    // missing file.
    for (int i = 1; i <= Plan.PartCount; ++i) {
        QString name;
        try {
            name = SetupConfig->FindValue(Section, QStringLiteral("Filename") + QString::number(i), QString());
        } catch (const TFileError&) {
            return unreadable();
        }
        // Backslashes become slashes, and the name is taken relative to ExeDir.
        name.replace(u'\\', u'/');
        const QString path = ExeDir + name;
        Plan.Paths[static_cast<size_t>(i - 1)] = path;
        std::error_code ec;
        const std::filesystem::path file(Utf8(path));
        const bool regular = !name.isEmpty() && std::filesystem::is_regular_file(file, ec);
        const auto size = regular ? std::filesystem::file_size(file, ec) : 0;
        // Refused when the name is empty or not a regular file, or when its size cannot be read or
        // it cannot be opened.
        if (!regular || ec || !std::ifstream(file, std::ios::binary)) return refuse(44, path);
        if (static_cast<int64_t>(size) > limit)
            return refuse(45, path + QStringLiteral(" (%1 > %2)").arg(static_cast<qint64>(size)).arg(limit));
    }
    if (!number(QStringLiteral("Devicetyp"), 0, Plan.DeviceClass)) return false;
    int32_t count = 1;
    if (!number(QStringLiteral("Hardwarenumbers"), 1, count)) return false;
    // Up to 120 hardware versions. Each one missing defaults to 1, and only its low byte is kept,
    // so 257 becomes 1.
    if (count < 0 || count > 120) return refuse(46, where + QStringLiteral("Hardwarenumbers=%1").arg(count));
    Plan.HardwareList.resize(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) {
        int32_t version = 1;
        if (!number(QStringLiteral("HardwareVersion") + QString::number(j + 1), 1, version)) return false;
        Plan.HardwareList[static_cast<size_t>(j)] = static_cast<uint8_t>(version & 0xFF);
    }
    return true;
}

void TfrmMain::BtnUpdateClick() {
    // A click runs only on the display it was made on: not on one that a pass
    // is building now, nor on one that a pass built while the click waited.
    if (fRebuilding) return;
    const uint32_t generation = DisplayGeneration;
    WhenIdle([this, generation] {
        // Dropped if a pass rebuilt the display meanwhile, or if the button was disabled while the
        // click waited.
        if (generation != DisplayGeneration || !BtnUpdate->isEnabled()) return;
        Guarded(this, [this] { UpdatePart(); });
    });
}

void TfrmMain::UpdatePart() {
    // Refused with texts 39 and 40 while the radio unit's parameter 4 is between 2 and 253.
    if (RadioParam4 >= 2 && RadioParam4 <= 253) {
        ShowAtOnce(Label3, Text(39));
        ShowAtOnce(Label6, Text(40));
        return;
    }
    // The next part of the running update; else the failed part of the selected
    // target, or part 1 of a target that has none.
    const UpdateTarget target = gUpdateRunning ? fUpdateTarget : SelectedTarget();
    const int32_t part = gUpdateRunning ? UpdateJob.PartIndex : SelectionFailed() ? fFailedPart : 1;
    const QString& section = target.Section;

    SetupPlan plan;
    QString problem;
    if (!ReadSetup(section, part, plan, problem)) {
        // On a first click nothing has changed yet: polling, identification and
        // controls stay as they are. Between parts the update stops at this part.
        const bool between = gUpdateRunning;
        if (between) AbandonPart();
        SetPanelColor(kRed);
        ShowAtOnce(Label3, Text(30));
        ShowAtOnce(Label6, problem);
        if (between) FollowFailedPart();
        return;
    }

    // From here the update runs: polling and identification stop, the controls are disabled and
    // fInClick keeps Idle() false until the part is done.
    UpdateJob.PartIndex = part;
    gUpdateRunning = true;
    fInClick = true;
    fUpdateTarget = target;
    const int32_t address = target.Address;
    try {
        SetPanelColor(kWhite);
        if (LogEnabled && !LogOpen) CreateLog(EditFirmware->text(), EditHardware->text());
        Lib([] { tovamod_DeactivateDevicesIdentification(); });
        Timer1->stop();
        WriteLog("Filepath = " + Utf8(ExeDir));
        SetHourglass(true);
        ComboDevice->setEnabled(false);
        BtnUpdate->setEnabled(false);
        BtnExit->setEnabled(false);

        TUpdateJob& job = UpdateJob;
        job.PartCount = plan.PartCount;
        WriteLog("Read MaxParts = " + std::to_string(job.PartCount));
        // CRCs of all parts are logged, but only the CRC of the part being sent goes to the
        // library at finish.
        std::array<uint32_t, TUpdateJob::MaxParts> crcs{};
        for (int i = 1; i <= job.PartCount; ++i) {
            const auto k = static_cast<size_t>(i - 1);
            job.FileNames[k] = Utf8(plan.Paths[k]);
            uint32_t count = 0;
            int32_t io = 0;
            crcs[k] = CalcFileCRC32(job.FileNames[k], fCrcBuffer, count, io);
            char hex[16];
            // At least five uppercase hex digits.
            std::snprintf(hex, sizeof hex, "%05X", crcs[k]);
            WriteLog("Calc CRC32 Filename \"" + job.FileNames[k] + "\" = " + hex);
        }
        job.DeviceClass = plan.DeviceClass;
        WriteLog("DeviceClass from configfile = " + std::to_string(job.DeviceClass));
        job.HardwareCount = static_cast<int32_t>(plan.HardwareList.size());
        WriteLog("FileHardwareList from configfile = " + std::to_string(job.HardwareCount));
        job.HardwareList = plan.HardwareList;
        for (size_t j = 0; j < job.HardwareList.size(); ++j)
            WriteLog("HardwareList filenumber " + std::to_string(j) + " = " +
                     std::string(1, static_cast<char>(job.HardwareList[j])));

        auto stream = std::make_unique<PartStream>(plan.Paths[static_cast<size_t>(job.PartIndex - 1)]);
        // Only the low 32 bits of the size are passed; an unknown size of -1 passes as -1.
        job.FileSize = static_cast<int32_t>(stream->Size() & 0xFFFFFFFF);
        ShowAtOnce(Label3, Text(22));
        ShowAtOnce(Label6, Text(23));

        const uint8_t* list = job.HardwareList.empty() ? nullptr : job.HardwareList.data();
        const auto start = [&] {
            return Lib([&] {
                return tovamod_Device_Update_Start(DeviceHandle, address, job.NewFirmware, job.PartIndex, job.PartCount,
                                                   job.FileSize, job.DeviceClass, job.HardwareCount, list);
            });
        };
        job.LastResult = start();
        // A failed start is tried once more.
        if (job.LastResult != 0) job.LastResult = start();
        WriteLog("Result update start = " + std::to_string(job.LastResult));
        const bool started = job.LastResult == 0;
        if (started) {
            // Text 27 brings its own leading blank.
            ShowAtOnce(Label3, Text(36) + u' ' + LeftToRight(job.PartIndex) + Text(27) + u' ' +
                                   LeftToRight(job.PartCount));
            // A part file that vanished since the check cannot be sent.
            job.LastResult = stream->IsOpen()
                                 ? Lib([&] { return tovamod_Device_Update(DeviceHandle, address, 1, stream->Variable()); })
                                 : -1;
            WriteLog("Result update = " + std::to_string(job.LastResult));
            if (job.LastResult == 0) {
                ShowAtOnce(Label3, Text(37));
                const uint32_t crc = crcs[static_cast<size_t>(job.PartIndex - 1)];
                job.LastResult = Lib([&] {
                    return tovamod_Device_Update_Finish(DeviceHandle, address, static_cast<int32_t>(crc));
                });
                WriteLog("Result update finish = " + std::to_string(job.LastResult));
            }
        }
        // The part file is closed as soon as the library is done with it.
        stream.reset();

        // A part that started but failed while sending or finishing.
        if (started && job.LastResult != 0) {
            SetPanelColor(kRed);
            ShowAtOnce(Label3, Text(30));
            ShowAtOnce(Label6, QString());
            SetHourglass(false);
            ComboDevice->setEnabled(true);
        }
        // Last part sent: the wait timer leads to EndOfPause.
        if (job.LastResult == 0 && job.PartIndex == job.PartCount) {
            ShowAtOnce(Label3, Text(24));
            ShowAtOnce(Label6, Text(25));
            job.MorePartsPending = 0;
            waittimer->start();
        } else if (job.LastResult == 0) {
            ShowAtOnce(Label3, Text(29));
            ShowAtOnce(Label6, Text(26) + u' ' + LeftToRight(job.PartIndex) + Text(27) + u' ' +
                                   LeftToRight(job.PartCount) + u' ' + Text(28));
            job.MorePartsPending = 1;
            ++job.PartIndex;
            waittimer->start();
        } else {
            SetPanelColor(kRed);
            ShowAtOnce(Label3, Text(30));
            job.MorePartsPending = 0;
            // Results 1 to 5 show texts 31 to 35; other results leave the info line as it was.
            if (job.LastResult >= 1 && job.LastResult <= 5) Label6->setText(Text(30 + job.LastResult));
            Label6->repaint();
            BtnExit->setEnabled(true);
            SetHourglass(false);
            // With more than one part the button stays enabled, so a click can resend from the
            // failed part.
            BtnUpdate->setEnabled(job.PartCount > 1);
            gUpdateRunning = false;
        }
        if (TypeCode == "DLU") Lib([] { return tovamod_Device_SendCmdAndGetResponse(DeviceHandle, "0017,1,\r", 0); });
        job.HardwareList.clear();
        // A failed part is stored with its target; an update still running is not.
        if (!gUpdateRunning) FollowFailedPart();
    } catch (...) {
        AbandonPart();
        FollowFailedPart();
        throw;
    }
    // Reached only without an exception; on the exception path AbandonPart clears fInClick.
    fInClick = false;
}

// Address 0 is the device, 1 its radio unit (section RTCU or RCU) and 256 the function generator.
// Serial and kind come from the last poll pass.
TfrmMain::UpdateTarget TfrmMain::SelectedTarget() const {
    // The radio unit has its own section; TypeCode stays the device's.
    UpdateTarget target{fShownSerial, fShownKind, 0, QString::fromStdString(TypeCode)};
    if (ComboDevice->currentIndex() >= 1) {
        target.Address = 1;
        target.Section = ComboDevice->currentText() == kRadioPort ? QStringLiteral("RTCU") : QStringLiteral("RCU");
    }
    if (ComboDevice->currentText() == kFunctionGenerator) target.Address = 256;
    return target;
}

// True only when a failed part is stored for the target selected now.
bool TfrmMain::SelectionFailed() const { return fFailedTarget && *fFailedTarget == SelectedTarget(); }

// Stores the target, the part index (not advanced after a failure) and the info text, which
// VersionPass shows again when that target is selected. Polling and identification, stopped by
// UpdatePart, resume.
void TfrmMain::FollowFailedPart() {
    fFailedTarget = fUpdateTarget;
    fFailedPart = UpdateJob.PartIndex;
    fFailedInfo = Label6->text();
    Timer1->start();
    Lib([] { tovamod_ActivateDevicesIdentification(); });
}

void TfrmMain::ForgetFailedPart() {
    fFailedTarget.reset();
    // A new device starts from part 1.
    UpdateJob.PartIndex = 1;
    ComboDevice->setEnabled(true);
}

// An error inside a part (log file, part file): the part counts as failed and
// can be sent again; the guard shows the error.
void TfrmMain::AbandonPart() {
    fInClick = false;
    gUpdateRunning = false;
    waittimer->stop();
    UpdateJob.MorePartsPending = 0;
    UpdateJob.HardwareList.clear();
    SetPanelColor(kRed);
    // If fetching text 30 fails as well, the status is left blank rather than raising from inside
    // the error path.
    try {
        ShowAtOnce(Label3, Text(30));
    } catch (...) {
        ShowAtOnce(Label3, QString());
    }
    SetHourglass(false);
    ComboDevice->setEnabled(true);
    BtnExit->setEnabled(true);
    BtnUpdate->setEnabled(true);
}

void TfrmMain::waittimerTimer() {
    // Deferred until idle, then the timer is stopped so each pause fires once. With parts pending
    // the next one is sent; otherwise the update ends.
    WhenIdle([this] {
        Guarded(this, [this] {
            waittimer->stop();
            if (UpdateJob.MorePartsPending == 1) {
                BtnUpdate->setEnabled(true);
                UpdatePart();
            } else {
                EndOfPause();
            }
        });
    });
}

void TfrmMain::EndOfPause() {
    gUpdateRunning = false;
    // The final text is drawn with the green panel, not before it on white.
    Label6->setText(Text(35));
    SetHourglass(false);
    ComboDevice->setEnabled(true);
    SetPanelColor(kLightGreen);
    BtnExit->setEnabled(true);
    Timer1->start();
    // The next update starts at part 1.
    UpdateJob.PartIndex = 1;
    // The stored failed part is cleared only when it belonged to the target just finished.
    if (fFailedTarget == fUpdateTarget) fFailedTarget.reset();
    Lib([] { tovamod_ActivateDevicesIdentification(); });
    // The log is closed only when logging is enabled.
    if (LogEnabled) CloseLog();
}
