// The main window's keyboard and focus: Enter walks the controls as Tab does, Esc asks to stop a running upload,
// the password field takes its text when it is left, and a page switch moves the focus with it.
#include "ui/mainform.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <algorithm>

bool TForm1::canTakeFocus(const QWidget* w) const
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(this);
}

// Every typed character of the window: Enter walks the controls, Esc asks to stop a running upload.
void TForm1::FormKeyPress(QChar& Key)
{
    if (Key == QChar(27) && m_runGuard.running()) {
        Key = QChar(0);
        m_runGuard.askToStop();
        return;
    }
    if (Key != QChar(13))
        return;
    const std::size_t count = m_tabList.size();
    const auto focused = std::find(m_tabList.begin(), m_tabList.end(), focusWidget());
    const std::size_t start = focused == m_tabList.end() ? count - 1 : std::size_t(focused - m_tabList.begin());
    for (std::size_t step = 1; step <= count; ++step) {
        QWidget* candidate = m_tabList[(start + step) % count];
        if (canTakeFocus(candidate)) {
            candidate->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    Key = QChar(0);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // Only the first delivery counts: the focused control, or the window itself when nothing has the focus.
        // An ignored key travels on to the parents, which must not see it a second time.
        QWidget* target = focusWidget() ? focusWidget() : this;
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (watched == target && keyEvent->text().size() == 1) {
            QChar key = keyEvent->text().at(0);
            FormKeyPress(key);
            if (key.isNull())
                return true;
        }
    } else if (watched == PassFtp && event->type() == QEvent::FocusOut) {
        // Leaving the field for another control of this window; not a switch to another window or a menu.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            PassFtpExit();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::showPage(QWidget* page)
{
    QWidget* focused = focusWidget();
    const bool focusOnLeavingPage = focused && PageControl1->currentWidget()->isAncestorOf(focused);
    if (focusOnLeavingPage) {
        // The control is left before its page goes, so its exit handling sees the page it belongs to.
        // While the window is inactive no focus-out event arrives, and the password is taken here instead.
        const bool exitEventComes = focused->hasFocus();
        focused->clearFocus();
        if (!exitEventComes && focused == PassFtp)
            PassFtpExit();
    }
    PageControl1->setCurrentWidget(page);
    if (!focusOnLeavingPage)
        return;
    // Set explicitly: the toolkit would otherwise bring back whichever control of the page had it last.
    const auto first = std::find_if(m_tabList.begin(), m_tabList.end(),
        [&](QWidget* w) { return w != page && page->isAncestorOf(w) && canTakeFocus(w); });
    if (first != m_tabList.end())
        (*first)->setFocus(Qt::TabFocusReason);
}
