// The edit's character limit as the operator meets it: typing past the limit is refused,
// while a longer text the program puts in stays whole (QLineEdit::setMaxLength would cut it).
#pragma once

#include <QValidator>

class QLineEdit;

class EditLimitValidator : public QValidator {
    Q_OBJECT
public:
    EditLimitValidator(QLineEdit* edit, int limit);

    // Call before the program sets text (with the edit's signals blocked): it is accepted
    // whatever its length.
    void ProgramText(const QString& text) { m_length = text.size(); }

    State validate(QString& input, int& position) const override;

private:
    int m_limit;
    qsizetype m_length;  // length of the text before the change being validated
};
