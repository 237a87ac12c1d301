#pragma once

#include "catalog/CatalogEntry.h"
#include "settings/SettingsStore.h"
#include "ui/RunGuard.h"
#include "upload/UploadRun.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QStackedWidget;
class QToolButton;

// The main window: the "General" page with the upload list and the "Setup" page with the settings.
// Controls keep the names the operator's documentation uses; each one's objectName is that name too.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // What one entry of the upload list carries (the entry owns it); the design's name for the scan's record.
    using fileinf = CatalogEntry;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Where a window of the given outer size goes on a screen: centred across, its middle at a third of the
    // height. Each quotient truncates on its own, and nothing is clamped.
    static QPoint placeOnScreen(const QRect& screen, const QSize& outerSize);

    // The record of the entry in the given row of the upload list, or nullptr.
    const fileinf* entryRecord(int row) const;

    // Status lines: the colour is set first and is only ever replaced, never reset by clearing the text.
    static inline const QColor clGreen { 0, 128, 0 };
    static inline const QColor clRed { 255, 0, 0 };
    static void showStatus(QLabel* line, const QColor& colour, const QString& text);
    // Green for the steps of a run, red for the failure that ends it.
    static const QColor& statusColour(UploadStatus status);

    // What the password field shows in place of the password.
    static inline const QString PasswordMask = QStringLiteral("-=HIDE=-");

    // Read-only views of the private fields, for checks from outside.
    const QString& passPlain() const { return PassPlain; }
    qint64 workSize() const { return WorkSize; }

    // Runs at the start of LoadSettings; lets a test make the window's preparation fail.
    static std::function<void()> loadSettingsHookForTests;

    // Pages and controls.
    QStackedWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;

    QFrame* ToolBar2;
    QToolButton* SpeedButton2;
    QFrame* ToolButton2;
    QToolButton* SpeedButton4;
    QToolButton* SpeedButton9;
    QToolButton* SpeedButton10;
    QLabel* Label1;
    QListWidget* CheckListBox1;
    QProgressBar* ProgressBar1;
    QFrame* Bevel2;
    QLabel* Label5;

    QFrame* ToolBar1;
    QToolButton* SpeedButton5;
    QToolButton* SpeedButton6;
    QFrame* ToolButton1;
    QToolButton* SpeedButton8;
    QToolButton* SpeedButton7;
    QLabel* Label2;
    QLineEdit* IPFtp;
    QLabel* Label4;
    QLineEdit* UserFtp;
    QLabel* LabelPass;
    QLineEdit* PassFtp;
    QLabel* Label3;
    QLineEdit* DirFtp;
    QCheckBox* Passiv;
    QLabel* Label6;
    QLineEdit* FileFilter;
    QLabel* Label7;
    QLineEdit* DirLocal;
    QToolButton* SpeedButton3;
    QFrame* Bevel1;
    QLabel* StaticText1;
    QToolButton* SpeedButton1;

    // The uploads and connection tests of this window, on its one FTP client; their handlers lead to the window.
    UploadRun m_run { settingsStore(), runHandlers() };
    // The window's one FTP client, the run's; its work events drive the progress bar.
    FtpClient& IdFTP1 { m_run.client() };

public slots:
    void FormCreate();
    void FormKeyPress(QChar& Key);
    void FormCloseQuery(bool& CanClose);

    void SpeedButton7Click();
    // Kept because the window's design names it; no control of this window is bound to it.
    void BitBtn2Click();
    void SpeedButton9Click();

    void BitBtn1Click();
    void SpeedButton2Click();
    void BitBtn4Click();
    void BitBtn3Click();
    void SpeedButton3Click();
    void SpeedButton1Click();
    void PassFtpExit();

    // Work events of IdFTP1: bytes sent so far in the current transfer, and the size announced at its start.
    void IdFTP1Work(qint64 AWorkCount);
    // Kept because the window's design names it; not wired, as the bar follows the size the scan found.
    void IdFTP1WorkBegin(qint64 AWorkCountMax);

    // The folder scan that fills the upload list; called at start and after leaving "Setup".
    void SpeedButton4Click();

    // Settings file: fill the Setup fields from data.ini; tell whether they differ from it.
    void LoadSettings();
    bool SettingsChanged() const;
    // The modification stamp text of one file, as the upload list shows it.
    // Kept because the window's design names it; the scan takes its stamps from the core.
    QString FileStamp(const QString& fullName) const;
    // The password scramble of data.ini; applied twice with the same key it gives the text back.
    // Kept because the window's design names it; the settings store scrambles through the core.
    static QString ScramblePass(const QString& text, const QString& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's building, piece by piece (mainform_pages.cpp).
    void buildWindow();
    void buildPages();
    void buildGeneralPage();
    void buildGeneralToolBar();
    void buildUploadList();
    void buildProgressBar();
    void buildUploadStatus();
    void buildSetupPage();
    void buildSetupToolBar();
    void buildServerFields();
    void buildLocalFields();
    void buildConnectionTest();
    // The Enter and Tab walks: m_tabList, and the toolkit's tab order along it.
    void chainTabOrder();
    void placeWindow();

    // Tool bar buttons to their handlers.
    void bindButtons();
    // What the run tells the window, and what the window answers it.
    UploadRun::Handlers runHandlers();

    bool canTakeFocus(const QWidget* w) const;
    // Shows a page; a focus on the page being left moves off it, then to the new page's first control.
    void showPage(QWidget* page);
    // Asks the unsaved-changes question and saves or reloads; false when the operator cancels.
    bool settleUnsavedEdits();
    // FormCloseQuery's answer; a failure during it is shown and keeps the window open.
    bool closeQueryAllows();

    Settings setupFields() const;
    static SettingsStore settingsStore();
    // The question about a certificate nothing vouches for; Yes trusts it, and the run stores its fingerprint.
    bool trustCertificate(const ServerCertificate& certificate, bool changed);

    // The guarded part of the upload: connect, change directory, send every ticked entry, disconnect.
    void uploadTickedEntries();
    // A status text of a run: its colour, and the window kept alive while the run goes on.
    void showRunStatus(const QString& text, UploadStatus status);

    QString PassPlain;
    // 64-bit so that files of 2 GiB and more keep their real size.
    qint64 WorkSize = 0;
    // Depth first, each container before its controls, each level in tab order.
    std::vector<QWidget*> m_tabList;

    // An upload owns IdFTP1 from its click until it returns; the window's event processing inside it may deliver
    // further clicks, which must leave the running session alone. Declared after the run it stops.
    RunGuard m_runGuard { *this, m_run };
    // When the window last processed its events during a transfer.
    QElapsedTimer m_sinceEvents;
};

extern TForm1* Form1;
