#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vormeta::ui {

// The text viewer (frmShowScript): shows a text file, read-only, in a
// fixed-width font, with a find bar and "Salvar como...". Each file is a
// window of its own, beside the program's others and never blocking them
// (the log and the risk analysis side by side); its title names the file.
class TextViewer : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString SQLScript READ SQLScript WRITE SetSQLScript)

 public:
  TextViewer();

  // The whole text, every line break as CR LF.
  QString SQLScript() const;
  void SetSQLScript(const QString& text);
  // The file shown, as it was given.
  const QString& Path() const { return path_; }

  // Each line of the file (Windows-1252) preceded by CR LF, in a viewer
  // placed over owner and brought to the front. A viewer that already shows
  // the same file reads it again. A file that cannot be opened fails
  // (vormeta::Failure naming it) before any window appears.
  static TextViewer* Open(const QString& path, QWidget* owner);
  // The viewers open, in the order they opened.
  static QList<TextViewer*> OpenViewers();
  // Closes every viewer: the program is ending.
  static void CloseAll();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Find(bool backwards);
  void SaveAs();
  void ShowFile(const QString& path, const QByteArray& bytes);

  QPlainTextEdit* text_;
  QLineEdit* find_;
  QLabel* not_found_;
  QPushButton* find_next_;
  QPushButton* save_as_;
  QString path_;
  QByteArray bytes_;  // the file as it was read: what "Salvar como..." writes
};

}  // namespace vormeta::ui
