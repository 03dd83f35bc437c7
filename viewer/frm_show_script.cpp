/*
 * A resizable dialog whose single text box shows a file's text, with line breaks kept as LF inside
 * the box and handed out as CR LF. LoadTextFile first reads the whole file, decoding each line
 * from Windows-1252. Only then does it build the dialog, fill it and run it modally; the
 * unique_ptr deletes the dialog once exec returns.
 */
#include "frm_show_script.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <memory>
#include <string>

#include "text_codec.h"
#include "text_file.h"
#include "window_support.h"

namespace vormeta::viewer {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The text box breaks lines at LF alone; a CR would start a line of its own.
QString ToTextBoxLines(QString text) { return text.replace(kCrLf, QStringLiteral("\n")); }

// Each line gets CR LF in front, so the lines "a" and "b" give "\r\na\r\nb". The box then shows
// "\na\nb", with an empty first line.
QString ReadAsViewerText(const QString& path) {
  text::LineReader reader(path.toStdString());
  QString text;
  std::string line;
  while (reader.NextLine(line)) {
    text += kCrLf + QString::fromStdString(text::DecodeWindows1252(line));
  }
  return text;
}

}  // namespace

FrmShowScript::FrmShowScript(QWidget* owner) : QDialog(owner), txtScriptText_(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("frmShowScript"));
  setWindowTitle(QStringLiteral("SQL Script"));
  setSizeGripEnabled(true);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  setWindowFlag(Qt::WindowMinimizeButtonHint);
  ui::SetClientSizeInTwips(*this, 5055, 3075);

  txtScriptText_->setObjectName(QStringLiteral("txtScriptText"));
  ui::PlaceInTwips(*txtScriptText_, 0, 0, 4215, 2655);
  txtScriptText_->setLineWrapMode(QPlainTextEdit::NoWrap);
  txtScriptText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtScriptText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(9.75);
  txtScriptText_->setFont(font);

  SetSQLScript(QString());
}

// Every LF in the box becomes CR LF again, so text set with CR LF breaks comes back the same.
QString FrmShowScript::SQLScript() const { return txtScriptText_->toPlainText().replace(QChar('\n'), kCrLf); }

void FrmShowScript::SetSQLScript(const QString& text) {
  txtScriptText_->setPlainText(ToTextBoxLines(text));
  // A long file is shown from its top rather than where the cursor last was.
  txtScriptText_->moveCursor(QTextCursor::Start);
}

void FrmShowScript::LoadTextFile(const QString& path, QWidget* owner) {
  const QString text = ReadAsViewerText(path);
  auto viewer = std::make_unique<FrmShowScript>(owner);
  viewer->SetSQLScript(text);
  viewer->exec();
}

void FrmShowScript::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The box fills the whole client area on every resize; while minimised, it keeps its last
  // geometry.
  if (isMinimized()) return;
  txtScriptText_->setGeometry(0, 0, event->size().width(), event->size().height());
}

}  // namespace vormeta::viewer
