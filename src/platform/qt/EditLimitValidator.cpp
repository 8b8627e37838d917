#include "platform/qt/EditLimitValidator.h"

#include <QLineEdit>

EditLimitValidator::EditLimitValidator(QLineEdit* edit, int limit)
    : QValidator(edit), m_limit(limit), m_length(edit->text().size()) {
    // The edit applies a change before validating it, so the length before the change is
    // kept here; textChanged comes after an accepted change.
    connect(edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_length = text.size(); });
}

QValidator::State EditLimitValidator::validate(QString& input, int&) const {
    // Deleting from an over-long text is always allowed; only growth past the limit is not.
    if (input.size() > m_limit && input.size() > m_length) return Invalid;
    return Acceptable;
}
