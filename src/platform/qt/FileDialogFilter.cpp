#include "platform/qt/FileDialogFilter.h"

#include <QRegularExpression>
#include <QString>

QStringList QtNameFilters(std::u16string_view windowsFilter) {
    const QString all =
        QString::fromUtf16(windowsFilter.data(), static_cast<qsizetype>(windowsFilter.size()));
    const QStringList parts = all.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (description.isEmpty() && patterns.isEmpty()) break;  // the closing "||"
        if (patterns.isEmpty()) continue;
        // Qt reads the patterns from a trailing "(...)"; the Windows description usually
        // repeats them there already, so that part is replaced, not doubled.
        static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)$"));
        description.remove(trailingPatterns);
        if (description.isEmpty()) description = patterns.join(QLatin1Char(' '));
        QStringList cleaned;
        for (const QString& pattern : patterns) cleaned << pattern.trimmed();
        filters << description + QStringLiteral(" (") + cleaned.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}
