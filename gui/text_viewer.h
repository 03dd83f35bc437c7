#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace vormeta::ui {

// The text viewer (frmShowScript): shows a text file, read-only, in a fixed-width font, with a
// find bar and "Salvar como...". LoadTextFile fills it and shows it modally
// over its owner; its title names the file.
class TextViewer : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString SQLScript READ SQLScript WRITE SetSQLScript)

 public:
  explicit TextViewer(QWidget* owner);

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
  void Find(bool backwards);
  void SaveAs();
  void ShowFile(const QString& path);

  QPlainTextEdit* text_;
  QLineEdit* find_;
  QPushButton* find_next_;
  QPushButton* save_as_;
  QString path_;
};

}  // namespace vormeta::ui
