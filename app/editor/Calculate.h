#pragma once

#include "calculator/ZQNumber.h"

#include <QString>

#include <optional>

class QLocale;
class QVRLinkTextView;

// Calculate: the arithmetic selected in the editor is replaced by its value,
// read and written with the locale's separators. Holds no state.
namespace Calculate {

// A selection longer than this is never evaluated.
inline constexpr int MaximumCalculationLength = 1000;

// The number that `string` evaluates to once the locale's digit grouping and
// decimal separator are taken out; nothing for no number, an error, a
// non-finite result or an overlong string.
std::optional<ZQNumber> calculateString(const QString& string, const QLocale& locale);
// The number written as the locale writes it, without grouping and with at
// most 10 fraction digits.
QString formattedCalculation(const ZQNumber& number, const QLocale& locale);

// Whether the editor's selection evaluates, in the default locale.
bool selectionLooksLikeMath(const QVRLinkTextView& editor);
// Replaces the selection by its value as one undo step; false when it does
// not evaluate (nothing changed then).
bool calculateSelection(QVRLinkTextView& editor);

} // namespace Calculate
