#include "text_viewer.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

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
// Each viewer opened while others are open steps down and right of the last.
constexpr int kCascadeStep = 24;
constexpr int kCascadeSteps = 8;

// Every viewer made, in the order they were made; a closed one leaves a null.
QList<QPointer<TextViewer>>& Viewers() {
  static QList<QPointer<TextViewer>> viewers;
  return viewers;
}

// The text box breaks lines at LF alone; a CR would start a line of its own.
QString ToTextBoxLines(QString text) { return text.replace(kCrLf, QStringLiteral("\n")); }

// The file's bytes, and its text as the viewer shows it.
struct ReadFile {
  QByteArray bytes;
  QString text;
};

ReadFile ReadForViewer(const QString& path) {
  text::LineReader reader(QFile::encodeName(path).toStdString());
  const std::string_view whole = reader.Peek(std::numeric_limits<std::size_t>::max());
  ReadFile read{QByteArray(whole.data(), static_cast<qsizetype>(whole.size())), QString()};
  std::string line;
  while (reader.NextLine(line)) {
    read.text += kCrLf + QString::fromStdString(text::DecodeWindows1252(line));
  }
  return read;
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
  return button;
}

// One file, however the two paths reach it: links, relative parts, a second
// hard link. A target that does not exist yet is another file.
bool SameFile(const QString& a, const QString& b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(text::FileSystemPath(QFile::encodeName(a).toStdString()),
                                                text::FileSystemPath(QFile::encodeName(b).toStdString()), error);
  return !error && same;
}

}  // namespace

TextViewer::TextViewer()
    : QWidget(nullptr, Qt::Window),
      text_(new QPlainTextEdit(this)),
      find_(new QLineEdit(this)),
      not_found_(new QLabel(this)),
      find_next_(Button(QStringLiteral("Próximo"), "cmdProximo", this)),
      save_as_(Button(QStringLiteral("Salvar como..."), "cmdSalvarComo", this)) {
  setObjectName(QStringLiteral("frmShowScript"));
  setWindowTitle(QStringLiteral("SQL Script"));
  setAttribute(Qt::WA_DeleteOnClose);

  text_->setObjectName(QStringLiteral("txtScriptText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setFont(FixedWidthFont());
  text_->setTabChangesFocus(true);  // the find bar and the buttons are reached by Tab
  find_->setObjectName(QStringLiteral("txtLocalizar"));
  find_->setPlaceholderText(QStringLiteral("Localizar (Ctrl+F; F3 o próximo)"));
  not_found_->setObjectName(QStringLiteral("lblLocalizar"));
  not_found_->setAlignment(Qt::AlignCenter);

  // About 100 columns by 30 lines, within the screen.
  const QFontMetrics metrics(text_->font());
  QSize size(metrics.horizontalAdvance(QLatin1Char('M')) * kColumns + 40, metrics.lineSpacing() * kLines + 40 + kBarHeight);
  if (const QScreen* screen = this->screen()) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  resize(size);

  connect(find_, &QLineEdit::returnPressed, this, [this] { Find(false); });
  connect(find_, &QLineEdit::textChanged, not_found_, &QLabel::clear);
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
  AnswerKeys(*this, nullptr, [this] { close(); });

  SetSQLScript(QString());
}

QString TextViewer::SQLScript() const { return text_->toPlainText().replace(QChar('\n'), kCrLf); }

void TextViewer::SetSQLScript(const QString& text) {
  text_->setPlainText(ToTextBoxLines(text));
  text_->moveCursor(QTextCursor::Start);
}

void TextViewer::ShowFile(const QString& path, const QByteArray& bytes) {
  path_ = path;
  bytes_ = bytes;
  const QFileInfo file(path);
  setWindowTitle(file.fileName() + QStringLiteral(" — ") + file.absolutePath());
}

QList<TextViewer*> TextViewer::OpenViewers() {
  Viewers().removeAll(nullptr);
  QList<TextViewer*> viewers;
  for (TextViewer* viewer : Viewers()) {
    if (viewer->isVisible()) viewers << viewer;
  }
  return viewers;
}

void TextViewer::CloseAll() {
  for (TextViewer* viewer : OpenViewers()) viewer->close();
}

TextViewer* TextViewer::Open(const QString& path, QWidget* owner) {
  const ReadFile read = ReadForViewer(path);
  const QList<TextViewer*> open = OpenViewers();
  TextViewer* viewer = nullptr;
  for (TextViewer* candidate : open) {
    if (SameFile(candidate->path_, path)) viewer = candidate;
  }
  if (!viewer) {
    viewer = new TextViewer;
    Viewers() << viewer;
    const int step = static_cast<int>(open.size() % kCascadeSteps) * kCascadeStep;
    PlaceOver(*viewer, owner, QPoint(step, step));
  }
  viewer->ShowFile(path, read.bytes);
  viewer->SetSQLScript(read.text);
  viewer->not_found_->clear();
  viewer->showNormal();
  viewer->raise();
  viewer->activateWindow();
  return viewer;
}

// A search that finds nothing leaves the cursor where it was, and says so.
void TextViewer::Find(bool backwards) {
  const QString wanted = find_->text();
  if (wanted.isEmpty()) return;
  const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  const QTextCursor before = text_->textCursor();
  not_found_->clear();
  if (text_->find(wanted, flags)) return;
  // Wraps round once, from the other end.
  text_->moveCursor(backwards ? QTextCursor::End : QTextCursor::Start);
  if (text_->find(wanted, flags)) return;
  text_->setTextCursor(before);
  not_found_->setText(QStringLiteral("Não encontrado"));
}

// A copy of the file as it was read, byte for byte, written aside and put in
// place at the end; never over the file shown.
void TextViewer::SaveAs() {
  QFileDialog dialog(this, QStringLiteral("Salvar como"), QDir::home().filePath(QFileInfo(path_).fileName()));
  dialog.setObjectName(QStringLiteral("dlgSalvarComo"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString target = dialog.selectedFiles().first();
  if (SameFile(target, path_)) {
    ShowMessage(this,
                QStringLiteral("%1 é o próprio arquivo mostrado: nada foi gravado.\n\nEscolha outro nome ou outra "
                               "pasta para guardar uma cópia.")
                    .arg(QDir::toNativeSeparators(target)));
    return;
  }
  QSaveFile copy(target);
  if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes_) != bytes_.size() || !copy.commit()) {
    ShowMessage(this, QStringLiteral("Não foi possível salvar o arquivo %1: %2.")
                          .arg(QDir::toNativeSeparators(target), copy.errorString()));
  }
}

void TextViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (isMinimized()) return;
  const int width = event->size().width();
  const int text_height = std::max(0, event->size().height() - kBarHeight);
  text_->setGeometry(0, 0, width, text_height);
  const int save_width = 120, next_width = 90, label_width = 110, margin = 4;
  const int top = text_height + margin, height = kBarHeight - 2 * margin;
  save_as_->setGeometry(width - save_width - margin, top, save_width, height);
  find_next_->setGeometry(width - save_width - next_width - 2 * margin, top, next_width, height);
  not_found_->setGeometry(width - save_width - next_width - label_width - 3 * margin, top, label_width, height);
  find_->setGeometry(margin, top, std::max(0, width - save_width - next_width - label_width - 5 * margin), height);
}

}  // namespace vormeta::ui
