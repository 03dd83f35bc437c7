#include "text_viewer.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <memory>
#include <string>

#include "failure.h"
#include "text_codec.h"
#include "text_file.h"
#include "window_support.h"

namespace vormeta::ui {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
constexpr int kColumns = 100;
constexpr int kLines = 30;
constexpr int kBarHeight = 32;

// The text box breaks lines at LF alone; a CR would start a line of its own.
QString ToTextBoxLines(QString text) { return text.replace(kCrLf, QStringLiteral("\n")); }

QString ReadAsViewerText(const QString& path) {
  text::LineReader reader(QFile::encodeName(path).toStdString());
  QString text;
  std::string line;
  while (reader.NextLine(line)) {
    text += kCrLf + QString::fromStdString(text::DecodeWindows1252(line));
  }
  return text;
}

// Liberation Mono comes with the program's fonts on Linux and Courier New
// with Windows; the style hint finds another where neither is.
QFont FixedWidthFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSizeF(9.75);
  return font;
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TextViewer::TextViewer(QWidget* owner)
    : QDialog(owner),
      text_(new QPlainTextEdit(this)),
      find_(new QLineEdit(this)),
      find_next_(Button(QStringLiteral("Próximo"), "cmdProximo", this)),
      save_as_(Button(QStringLiteral("Salvar como..."), "cmdSalvarComo", this)) {
  setObjectName(QStringLiteral("frmShowScript"));
  setWindowTitle(QStringLiteral("SQL Script"));
  setSizeGripEnabled(true);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  setWindowFlag(Qt::WindowMinimizeButtonHint);

  text_->setObjectName(QStringLiteral("txtScriptText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setFont(FixedWidthFont());
  find_->setObjectName(QStringLiteral("txtLocalizar"));
  find_->setPlaceholderText(QStringLiteral("Localizar (Ctrl+F; F3 o próximo)"));

  // About 100 columns by 30 lines, within the screen.
  const QFontMetrics metrics(text_->font());
  QSize size(metrics.horizontalAdvance(QLatin1Char('M')) * kColumns + 40, metrics.lineSpacing() * kLines + 40 + kBarHeight);
  if (const QScreen* screen = this->screen()) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  resize(size);

  connect(find_, &QLineEdit::returnPressed, this, [this] { Find(false); });
  connect(find_next_, &QPushButton::clicked, this, [this] { Find(false); });
  connect(save_as_, &QPushButton::clicked, this, &TextViewer::SaveAs);
  const auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, std::move(action));
  };
  shortcut(QKeySequence::Find, [this] {
    find_->setFocus();
    find_->selectAll();
  });
  shortcut(QKeySequence::FindNext, [this] { Find(false); });
  shortcut(QKeySequence::FindPrevious, [this] { Find(true); });
  shortcut(QKeySequence::Save, [this] { SaveAs(); });

  SetSQLScript(QString());
}

QString TextViewer::SQLScript() const { return text_->toPlainText().replace(QChar('\n'), kCrLf); }

void TextViewer::SetSQLScript(const QString& text) {
  text_->setPlainText(ToTextBoxLines(text));
  text_->moveCursor(QTextCursor::Start);
}

void TextViewer::ShowFile(const QString& path) {
  path_ = path;
  const QFileInfo file(path);
  setWindowTitle(file.fileName() + QStringLiteral(" — ") + file.absolutePath());
}

void TextViewer::LoadTextFile(const QString& path, QWidget* owner) {
  const QString text = ReadAsViewerText(path);
  auto viewer = std::make_unique<TextViewer>(owner);
  viewer->ShowFile(path);
  viewer->SetSQLScript(text);
  viewer->exec();
}

void TextViewer::Find(bool backwards) {
  const QString wanted = find_->text();
  if (wanted.isEmpty()) return;
  const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  if (text_->find(wanted, flags)) return;
  // Wraps round once, from the other end.
  text_->moveCursor(backwards ? QTextCursor::End : QTextCursor::Start);
  text_->find(wanted, flags);
}

void TextViewer::SaveAs() {
  const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar como"),
                                                      QDir::home().filePath(QFileInfo(path_).fileName()));
  if (target.isEmpty() || target == path_) return;
  // The file as it is on disk, byte for byte.
  QFile::remove(target);
  if (!QFile::copy(path_, target)) ShowMessage(this, QStringLiteral("Não foi possível salvar o arquivo ") + target + ".");
}

void TextViewer::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (isMinimized()) return;
  const int width = event->size().width();
  const int text_height = std::max(0, event->size().height() - kBarHeight);
  text_->setGeometry(0, 0, width, text_height);
  const int save_width = 120, next_width = 90, margin = 4;
  save_as_->setGeometry(width - save_width - margin, text_height + margin, save_width, kBarHeight - 2 * margin);
  find_next_->setGeometry(width - save_width - next_width - 2 * margin, text_height + margin, next_width,
                           kBarHeight - 2 * margin);
  find_->setGeometry(margin, text_height + margin,
                             std::max(0, width - save_width - next_width - 4 * margin), kBarHeight - 2 * margin);
}

}  // namespace vormeta::ui
