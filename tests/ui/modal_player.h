// Plays the user on whatever a command opens while the test waits inside
// it: a pop-up menu gets the item the test names picked with the keyboard
// (sub-menus opened with Right), a question box the answer the test names,
// an information box Enter, and any other window or pop-up Escape. It works
// through the real menus and boxes (no responder), from a timer that keeps
// turning inside their modal loops.
#ifndef QUORVANE_TESTS_UI_MODAL_PLAYER_H_
#define QUORVANE_TESTS_UI_MODAL_PLAYER_H_

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/owner_draw_menu.h"

class ModalPlayer : public QObject {
 public:
  enum class Answer { kYes, kNo, kEscape };

  ModalPlayer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
    timer_.start();
  }

  // The next pop-up menu gets command |id| picked (found in its sub-menus
  // too); later menus get |label| picked, or Escape when it is empty.
  void PickCommand(int id) { commands_.push_back(id); }
  void PickLabel(const QString& label) { labels_.push_back(label); }
  // The next pop-up of items gets Enter as it opened, nothing picked first.
  void EnterAsOpened() { labels_.push_back(QString()); }
  // Each question box in turn gets the next answer; Escape once they run out.
  void AnswerWith(Answer answer) { answers_.push_back(answer); }
  // |look| sees each box as it is shown, before it is answered.
  void LookAtBoxes(std::function<void(QMessageBox*)> look) { look_at_box_ = std::move(look); }
  // |look| sees each pop-up menu as it is shown, before anything is done in it.
  void LookAtMenus(std::function<void(QMenu*)> look) { look_at_menu_ = std::move(look); }

  // Whether nothing the player must answer is open.
  static bool Idle() {
    return !QApplication::activePopupWidget() && !QApplication::activeModalWidget();
  }
  // What the player did, in order ("pick 32774", "question: Yes", ...).
  const std::vector<std::string>& log() const { return log_; }
  // Texts of the boxes seen.
  const std::vector<QString>& boxes() const { return boxes_; }

 private:
  static QAction* FindCommand(QMenu* menu, int id, QAction** submenu) {
    for (QAction* action : menu->actions()) {
      if (action->menu()) {
        QAction* inner = nullptr;
        if (FindCommand(action->menu(), id, &inner) != nullptr) {
          *submenu = action;
          return action;
        }
      } else if (!action->isSeparator() && action->data().toInt() == id) {
        *submenu = nullptr;
        return action;
      }
    }
    return nullptr;
  }

  // One step per tick, run after the tick returns: a step may open the next
  // modal loop, inside which the timer goes on.
  void Act(QWidget* target, std::function<void()> step) {
    target->setProperty("modal_player_seen", true);
    QTimer::singleShot(0, this, std::move(step));
  }

  static void Key(QWidget* widget, Qt::Key key) {
    QWidget* focus = widget->focusWidget() ? widget->focusWidget() : widget;
    QTest::keyClick(focus, key);
  }

  void Look() {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      if (popup->property("modal_player_seen").toBool()) return;
      auto* menu = qobject_cast<QMenu*>(popup);
      if (menu && look_at_menu_ && !popup->property("modal_player_looked").toBool()) {
        popup->setProperty("modal_player_looked", true);
        look_at_menu_(menu);
      }
      if (menu && !qobject_cast<OwnerDrawMenu*>(menu) && !commands_.empty()) {
        QAction* submenu = nullptr;
        QAction* action = FindCommand(menu, commands_.front(), &submenu);
        if (!action) {
          log_.push_back("not in menu " + std::to_string(commands_.front()));
          commands_.pop_front();
          Act(popup, [menu = QPointer<QMenu>(menu)] {
            if (menu) Key(menu, Qt::Key_Escape);
          });
          return;
        }
        const bool usable = action->isEnabled();
        if (!submenu || !usable) {
          log_.push_back((usable ? "pick " : "disabled ") + std::to_string(commands_.front()));
          commands_.pop_front();
        }
        Act(popup, [menu = QPointer<QMenu>(menu), action = QPointer<QAction>(action),
                    open = submenu != nullptr, usable] {
          if (!menu || !action) return;
          if (!usable) {
            // Escape closes one level: the menu above is looked at again.
            if (QWidget* above = qobject_cast<QMenu*>(menu->parentWidget())) {
              above->setProperty("modal_player_seen", false);
            }
            Key(menu, Qt::Key_Escape);
            return;
          }
          menu->setActiveAction(action);
          Key(menu, open ? Qt::Key_Right : Qt::Key_Return);
        });
        return;
      }
      if (auto* items = qobject_cast<OwnerDrawMenu*>(popup)) {
        QAction* chosen = nullptr;
        if (!labels_.empty() && labels_.front().isNull()) {
          log_.push_back("enter items");
          labels_.pop_front();
          Act(popup, [menu = QPointer<QMenu>(items)] {
            if (!menu) return;
            Key(menu, Qt::Key_Return);
            // Still open (Enter picked nothing): looked at again, and closed.
            if (menu && menu->isVisible()) menu->setProperty("modal_player_seen", false);
          });
          return;
        }
        if (!labels_.empty()) {
          for (QAction* item : items->Items()) {
            if (OwnerDrawMenu::LabelOf(item) == labels_.front()) chosen = item;
          }
          log_.push_back("pick '" + labels_.front().toStdString() + "'");
          labels_.pop_front();
        } else {
          log_.push_back("escape items");
        }
        Act(popup, [menu = QPointer<QMenu>(items), chosen = QPointer<QAction>(chosen)] {
          if (!menu) return;
          if (chosen) {
            menu->setActiveAction(chosen);
            Key(menu, Qt::Key_Return);
          } else {
            Key(menu, Qt::Key_Escape);
          }
        });
        return;
      }
      log_.push_back(std::string("escape pop-up ") + popup->metaObject()->className());
      Act(popup, [popup = QPointer<QWidget>(popup)] {
        if (!popup) return;
        if (QWidget* above = qobject_cast<QMenu*>(popup->parentWidget())) {
          above->setProperty("modal_player_seen", false);
        }
        Key(popup, Qt::Key_Escape);
      });
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->property("modal_player_seen").toBool() || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes_.push_back(box->text());
      if (look_at_box_) look_at_box_(box);
      QAbstractButton* yes = box->button(QMessageBox::Yes);
      if (!yes) {
        log_.push_back("box: Enter");
        Act(box, [box = QPointer<QMessageBox>(box)] {
          if (box) Key(box, Qt::Key_Return);
        });
        return;
      }
      const Answer answer = answers_.empty() ? Answer::kEscape : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      const char* names[] = {"Yes", "No", "Escape"};
      log_.push_back(std::string("question: ") + names[static_cast<int>(answer)]);
      // The window that asked may stay open after the answer: it is looked
      // at again then.
      QPointer<QWidget> asker =
          box->parentWidget() ? box->parentWidget()->window() : last_window_.data();
      Act(box, [box = QPointer<QMessageBox>(box), answer, asker] {
        if (asker) asker->setProperty("modal_player_seen", false);
        if (!box) return;
        if (answer == Answer::kEscape) {
          Key(box, Qt::Key_Escape);
        } else {
          box->button(answer == Answer::kYes ? QMessageBox::Yes : QMessageBox::No)->click();
        }
      });
      return;
    }
    // A window that will not go after a few Escapes (it asked, and was told
    // to stay) is closed without a command: the test has to go on.
    const int tries = modal->property("modal_player_tries").toInt() + 1;
    modal->setProperty("modal_player_tries", tries);
    last_window_ = modal;
    if (tries > 3) {
      log_.push_back(std::string("force close ") + modal->metaObject()->className());
      Act(modal, [modal = QPointer<QWidget>(modal)] {
        if (auto* dialog = qobject_cast<QDialog*>(modal.data()))
          dialog->QDialog::done(QDialog::Rejected);
      });
      return;
    }
    log_.push_back(std::string("escape window ") + modal->metaObject()->className());
    Act(modal, [modal = QPointer<QWidget>(modal)] {
      if (modal) Key(modal, Qt::Key_Escape);
    });
  }

  QTimer timer_;
  QPointer<QWidget> last_window_;
  std::deque<int> commands_;
  std::deque<QString> labels_;
  std::deque<Answer> answers_;
  std::function<void(QMessageBox*)> look_at_box_;
  std::function<void(QMenu*)> look_at_menu_;
  std::vector<std::string> log_;
  std::vector<QString> boxes_;
};

#endif  // QUORVANE_TESTS_UI_MODAL_PLAYER_H_
