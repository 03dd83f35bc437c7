#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace vormeta::viewer {

// frmShowScript: a resizable window whose one control, txtScriptText, shows a
// text file. LoadTextFile fills it and shows it modally over its owner.
class FrmShowScript : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString SQLScript READ SQLScript WRITE SetSQLScript)

 public:
  explicit FrmShowScript(QWidget* owner);

  // The whole text, every line break as CR LF.
  QString SQLScript() const;
  void SetSQLScript(const QString& text);

  // Each line of the file (Windows-1252) preceded by CR LF, then shown
  // modally over owner until the user closes the viewer. A file that cannot
  // be opened fails (vormeta::Failure naming it) before any window appears.
  static void LoadTextFile(const QString& path, QWidget* owner);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPlainTextEdit* txtScriptText_;
};

}  // namespace vormeta::viewer
