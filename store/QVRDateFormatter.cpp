/*
 * Turns dates, held as seconds since the epoch in a double, into the text the user reads, and
 * counts calendar units between two dates, using ICU with the user's locale, time zone and
 * calendar. Every public method reaches ICU through formatters(), which builds one Formatters
 * bundle (locale, zone, calendar and six formatters, each made on first use) and keeps it until
 * reset() drops it. Clock, time zone and locale change notices call reset() on the main thread, so
 * the next call rebuilds everything for the new settings. The shared instance asserts that it is
 * used only on the main thread. Methods that move a calendar's time work on a clone, so the cached
 * calendar's time is never changed.
 */
#include "store/QVRDateFormatter.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/SystemChanges.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRRunOnMainThread.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

icu::UnicodeString toIcu(const QString& s)
{
    // QString and ICU both hold UTF-16, so the code units pass across unchanged, with no
    // conversion.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString& s)
{
    // Copies the code units out of ICU's buffer into a new QString.
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// ICU's UDate counts milliseconds, while this code's dates count seconds; every call into ICU and
// every result out of it converts with this.
constexpr double kMillisPerSecond = 1000.0;

// Puts `text` in place of the first "%@" of `format`.
QString fill(const QString& format, const QString& text)
{
    QString out = format;
    // Only the first placeholder is replaced, and a format without one comes back as it is; for
    // example, fill("Updated %@", "3 days ago") gives "Updated 3 days ago".
    const qsizetype at = out.indexOf(QLatin1String("%@"));
    if (at >= 0)
        out.replace(at, 2, text);
    return out;
}

} // namespace

// Everything that depends on the locale and the zone, dropped and rebuilt as one unit, so no
// formatter can outlive the settings it was made for.
struct QVRDateFormatter::Formatters
{
    icu::Locale locale;
    // Each formatter gets a copy of this calendar, which in turn is built over a clone of this
    // zone.
    std::unique_ptr<icu::TimeZone> timeZone;
    std::unique_ptr<icu::Calendar> calendar;

    // Each formatter is made the first time it is used, and null when it
    // cannot be made: each loads locale data of its own, and a list of
    // recent notes is drawn with the components formatter alone.
    icu::SimpleDateFormat* standardFormatter()
    {
        return made(m_standard, [this] {
            UErrorCode status = U_ZERO_ERROR;
            // A fixed pattern that does not depend on the locale, for the dates that
            // stringFromDate() writes and dateFromString() reads back.
            auto format =
                std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd"), locale, status);
            format->setCalendar(*calendar);
            // Strict parsing, so that dateFromString() rejects out-of-range fields such as month
            // 13 instead of rolling them over.
            format->setLenient(false);
            return format;
        });
    }
    icu::SimpleDateFormat* dateFormatter()
    {
        // The locale's own order and wording for the full month name and the day of the month.
        return made(m_date, [this] { return fromSkeleton("MMMMd"); });
    }
    icu::SimpleDateFormat* dayFormatter()
    {
        // The weekday spelled out in full.
        return made(m_day, [this] { return fromSkeleton("EEEE"); });
    }
    icu::RelativeDateTimeFormatter* relativeFormatter()
    {
        return made(m_relative, [this] {
            UErrorCode status = U_ZERO_ERROR;
            auto format = std::make_unique<icu::RelativeDateTimeFormatter>(locale, status);
            // A failed construction yields null; made() stores that null, so the construction is
            // not retried until reset().
            return U_FAILURE(status) ? nullptr : std::move(format);
        });
    }
    icu::DateFormat* comparisonFormatter()
    {
        return made(m_comparison, [this] {
            std::unique_ptr<icu::DateFormat> format(
                icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
            if (format)
                format->setCalendar(*calendar);
            return format;
        });
    }
    icu::MeasureFormat* componentsFormatter()
    {
        return made(m_components, [this] {
            UErrorCode status = U_ZERO_ERROR;
            // The wide width spells out units, giving "3 days" rather than an abbreviated form.
            auto format = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_WIDE, status);
            return U_FAILURE(status) ? nullptr : std::move(format);
        });
    }

private:
    template <typename Format, typename Make>
    static Format* made(std::optional<std::unique_ptr<Format>>& format, Make make)
    {
        // An engaged optional holding null means that an attempt was made and failed, which is
        // different from never having tried.
        if (!format)
            format = make();
        return format->get();
    }

    // A formatter for the locale's form of a skeleton such as "MMMMd".
    std::unique_ptr<icu::SimpleDateFormat> fromSkeleton(const char* skeleton) const
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        // When no generator can be made, or it has no best pattern, the skeleton itself is used as
        // the pattern.
        icu::UnicodeString pattern = U_SUCCESS(status)
                                         ? generator->getBestPattern(icu::UnicodeString(skeleton), status)
                                         : icu::UnicodeString(skeleton);
        if (U_FAILURE(status))
            pattern = icu::UnicodeString(skeleton);
        // ICU calls do nothing when the status they receive already reports a failure, so the
        // status is cleared before the formatter is made.
        status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status))
            return nullptr;
        format->setCalendar(*calendar);
        return format;
    }

    std::optional<std::unique_ptr<icu::SimpleDateFormat>> m_standard;
    std::optional<std::unique_ptr<icu::SimpleDateFormat>> m_date;
    std::optional<std::unique_ptr<icu::SimpleDateFormat>> m_day;
    std::optional<std::unique_ptr<icu::RelativeDateTimeFormatter>> m_relative;
    std::optional<std::unique_ptr<icu::DateFormat>> m_comparison;
    std::optional<std::unique_ptr<icu::MeasureFormat>> m_components;
};

QVRDateFormatter& QVRDateFormatter::sharedFormatter()
{
    // Lives as long as the process: observers and callers hold it by reference.
    static auto* formatter = [] {
        // Never deleted. m_shared turns on the main-thread assertions in reset() and formatters().
        auto* f = new QVRDateFormatter;
        f->m_shared = true;
        return f;
    }();
    return *formatter;
}

QVRDateFormatter::QVRDateFormatter(const QString& localeName, const QString& timeZoneId)
    : m_localeName(localeName), m_timeZoneId(timeZoneId), m_lifetime(std::make_shared<char>())
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // m_lifetime is used only as a liveness token: the observer holds a weak reference to it, so a
    // reset queued for the main thread after this formatter has been destroyed finds the token
    // gone and does nothing.
    std::weak_ptr<char> alive = m_lifetime;
    auto observer = [this, alive](const platform::Notification&) {
        // The notices may come from any thread, while the formatters are in
        // use on the main thread: drop them there, never underneath a user.
        QVRRunOnMainThread([this, alive] {
            if (alive.lock())
                reset();
        });
    };
    // All three notices lead to the same reset. The formatters are rebuilt lazily on the next
    // call, not at the moment the notice arrives.
    m_clockObserver = center.addObserver(platform::SystemClockDidChangeNotification, nullptr, observer);
    m_timeZoneObserver = center.addObserver(platform::SystemTimeZoneDidChangeNotification, nullptr, observer);
    m_localeObserver = center.addObserver(platform::CurrentLocaleDidChangeNotification, nullptr, observer);
}

QVRDateFormatter::~QVRDateFormatter() = default;

void QVRDateFormatter::reset()
{
    Q_ASSERT(!m_shared || platform::isMainThread());
    m_formatters.reset();
}

QVRDateFormatter::Formatters& QVRDateFormatter::formatters()
{
    Q_ASSERT(!m_shared || platform::isMainThread());
    if (m_formatters)
        return *m_formatters;
    auto f = std::make_unique<Formatters>();
    // An explicit locale wins; otherwise the system's is used, and "en_US" is used when even that
    // is empty.
    QString localeName = m_localeName.isEmpty() ? platform::currentLocaleName() : m_localeName;
    if (localeName.isEmpty())
        localeName = QStringLiteral("en_US");
    f->locale = icu::Locale(localeName.toUtf8().constData());

    const QString zoneId = m_timeZoneId.isEmpty() ? platform::currentTimeZoneId() : m_timeZoneId;
    // ICU answers an unrecognised zone ID with its "unknown" zone rather than null, so both
    // outcomes are checked.
    f->timeZone.reset(icu::TimeZone::createTimeZone(toIcu(zoneId)));
    if (!f->timeZone || *f->timeZone == icu::TimeZone::getUnknown()) {
        // The log entry is written only when a zone was named explicitly; an unusable system zone
        // silently falls back to the host zone that ICU detects.
        if (!m_timeZoneId.isEmpty())
            platform::log(QStringLiteral("Unknown time zone %1; using the system's").arg(zoneId));
        f->timeZone.reset(icu::TimeZone::detectHostTimeZone());
    }

    UErrorCode status = U_ZERO_ERROR;
    // createInstance takes ownership of the zone it is given, so it receives a clone and
    // f->timeZone keeps its own.
    f->calendar.reset(icu::Calendar::createInstance(f->timeZone->clone(), f->locale, status));
    if (U_FAILURE(status) || !f->calendar) {
        // The Gregorian calendar needs no locale data; it is the last resort.
        status = U_ZERO_ERROR;
        f->calendar.reset(
            icu::Calendar::createInstance(f->timeZone->clone(), icu::Locale::getRoot(), status));
    }

    m_formatters = std::move(f);
    return *m_formatters;
}

namespace {

QString formatWith(icu::DateFormat* format, double date)
{
    // A formatter that could not be made gives empty text instead of failing.
    if (!format)
        return {};
    icu::UnicodeString out;
    format->format(date * kMillisPerSecond, out);
    return fromIcu(out);
}

// Maps the enum to ICU calendar fields. A value that no case covers counts in days.
int icuField(QVRDateFormatter::CalendarUnit unit)
{
    switch (unit) {
    case QVRDateFormatter::CalendarUnit::Era:
        return UCAL_ERA;
    case QVRDateFormatter::CalendarUnit::Year:
        return UCAL_YEAR;
    case QVRDateFormatter::CalendarUnit::Month:
        return UCAL_MONTH;
    case QVRDateFormatter::CalendarUnit::Day:
        return UCAL_DATE;
    case QVRDateFormatter::CalendarUnit::Hour:
        return UCAL_HOUR_OF_DAY;
    case QVRDateFormatter::CalendarUnit::Minute:
        return UCAL_MINUTE;
    case QVRDateFormatter::CalendarUnit::Second:
        return UCAL_SECOND;
    case QVRDateFormatter::CalendarUnit::Week:
        return UCAL_WEEK_OF_YEAR;
    case QVRDateFormatter::CalendarUnit::Weekday:
        return UCAL_DAY_OF_WEEK;
    }
    return UCAL_DATE;
}

// The start of `date`'s day on `calendar` (which is left changed).
double startOfDay(icu::Calendar& calendar, double date)
{
    UErrorCode status = U_ZERO_ERROR;
    // The fields set below take effect when getTime() recomputes the time, in the calendar's own
    // zone. If that fails, the input date is returned unchanged.
    calendar.setTime(date * kMillisPerSecond, status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    const UDate start = calendar.getTime(status);
    return U_SUCCESS(status) ? start / kMillisPerSecond : date;
}

} // namespace

// The whole number of `field` units from `from` to `to` on the user's
// calendar, truncated toward zero.
qint64 QVRDateFormatter::difference(double from, double to, int field)
{
    // A NaN or infinite input counts as no difference at all.
    if (!std::isfinite(from) || !std::isfinite(to))
        return 0;
    std::unique_ptr<icu::Calendar> calendar(formatters().calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(from * kMillisPerSecond, status);
    // fieldDifference counts only whole units, so 10:00 one day to 09:59 the next gives 0 days. A
    // failed count also gives 0.
    const int32_t count =
        calendar->fieldDifference(to * kMillisPerSecond, UCalendarDateFields(field), status);
    return U_SUCCESS(status) ? count : 0;
}

QString QVRDateFormatter::updatedText(const QString& format, std::optional<double> date)
{
    return updatedText(format, date, platform::now());
}

QString QVRDateFormatter::updatedText(const QString& format, std::optional<double> date,
                                      std::optional<double> toDate)
{
    // Gives nothing for a missing date and for any date at or before one second past the epoch;
    // NaN also fails the comparison and gives nothing.
    if (!date || !(*date > 1.0))
        return {};
    QString text;
    // Only past dates read as "ago"; a date equal to the reference or later than it shows as a
    // plain date.
    if (toDate && *date < *toDate) {
        // Days, then hours, then minutes, each counted from where the larger
        // unit left off, as calendar components are.
        Formatters& f = formatters();
        std::unique_ptr<icu::Calendar> calendar(f.calendar->clone());
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(*date * kMillisPerSecond, status);
        const UDate reference = *toDate * kMillisPerSecond;
        // Each fieldDifference call moves the clone forward by the units it counted. For example,
        // a date 1 day, 3 hours and 20 minutes back gives 1, 3 and 20, and the text becomes "1 day
        // ago".
        const int32_t days = calendar->fieldDifference(reference, UCAL_DATE, status);
        const int32_t hours = calendar->fieldDifference(reference, UCAL_HOUR_OF_DAY, status);
        const int32_t minutes = calendar->fieldDifference(reference, UCAL_MINUTE, status);
        if (U_FAILURE(status)) {
            text = displayDate(date, 0);
        } else if (days == 0 && hours == 0 && minutes == 0) {
            text = QVRLocalizedString(QStringLiteral("a moment ago"));
        } else if (days >= 8) {
            text = displayDate(date, 0);
        } else {
            icu::MeasureUnit* unit = nullptr;
            qint64 count = 0;
            if (days != 0) {
                unit = icu::MeasureUnit::createDay(status);
                count = days;
            } else if (hours != 0) {
                unit = icu::MeasureUnit::createHour(status);
                // With days at zero, the whole difference in hours equals the remainder computed
                // above.
                count = difference(*date, *toDate, UCAL_HOUR_OF_DAY);
            } else {
                unit = icu::MeasureUnit::createMinute(status);
                count = difference(*date, *toDate, UCAL_MINUTE);
            }
            QString spelled;
            if (f.componentsFormatter() && unit && U_SUCCESS(status)) {
                // The Measure takes ownership of unit.
                icu::Measure measure(icu::Formattable(int64_t(count)), unit, status);
                icu::UnicodeString out;
                icu::FieldPosition position;
                f.componentsFormatter()->formatMeasures(&measure, 1, out, position, status);
                if (U_SUCCESS(status))
                    spelled = fromIcu(out);
            } else {
                // No Measure was made to take ownership of the unit, so it is freed here.
                delete unit;
            }
            if (spelled.isEmpty())
                spelled = QString::number(count);
            text = fill(QVRLocalizedString(QStringLiteral("%@ ago")), spelled);
        }
    } else {
        text = displayDate(date, 0);
    }
    // A null format returns the text on its own; any other format is localized first and receives
    // the text in place of "%@".
    if (!format.isNull())
        text = fill(QVRLocalizedString(format), text);
    return text;
}

QString QVRDateFormatter::displayDate(std::optional<double> date, qint64 mode)
{
    return displayDate(date, mode, {});
}

QString QVRDateFormatter::displayDate(std::optional<double> date, qint64 mode, std::optional<double> toDate)
{
    // An empty string, not a null one, for a missing date.
    if (!date)
        return QStringLiteral("");
    Formatters& f = formatters();
    // Counted in midnights from the reference day, or from today, to the date, so yesterday is -1.
    const qint64 days = toDate ? daysUntilDate(*date, *toDate) : daysUntilDate(*date);
    // Mode 2 covers yesterday through six days ahead; mode 1 covers yesterday and today only;
    // every other case uses the month-and-day form.
    if ((mode == 2 && days >= -1 && days < 7) || (mode == 1 && days >= -1 && days <= 0)) {
        const QString plain = formatWith(f.comparisonFormatter(), *date);
        QString relative = plain;
        // Relative words counted from the reference day (or today), not from
        // the library's own idea of now.
        static const UDateDirection directions[] = {UDAT_DIRECTION_LAST_2, UDAT_DIRECTION_LAST,
                                                    UDAT_DIRECTION_THIS, UDAT_DIRECTION_NEXT,
                                                    UDAT_DIRECTION_NEXT_2};
        if (f.relativeFormatter() && days >= -2 && days <= 2) {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString out;
            // The index is days plus 2: for example, -1 selects "last", which formats as the word
            // for yesterday.
            f.relativeFormatter()->format(directions[days + 2], UDAT_ABSOLUTE_DAY, out, status);
            if (U_SUCCESS(status) && !out.isEmpty())
                relative = fromIcu(out);
        }
        // When no relative word came back, or it matches the short date, the weekday name is shown
        // instead.
        if (relative == plain)
            return formatWith(f.dayFormatter(), *date);
        return relative;
    }
    return formatWith(f.dateFormatter(), *date);
}

// These count whole units only, truncated toward zero, so 89 minutes gives 1 hour.
qint64 QVRDateFormatter::minutesSinceDate(double date)
{
    return difference(date, platform::now(), UCAL_MINUTE);
}
qint64 QVRDateFormatter::minutesUntilDate(double date)
{
    return difference(platform::now(), date, UCAL_MINUTE);
}
qint64 QVRDateFormatter::minutesUntilDate(double date, double fromDate)
{
    return difference(fromDate, date, UCAL_MINUTE);
}
qint64 QVRDateFormatter::hoursSinceDate(double date)
{
    return difference(date, platform::now(), UCAL_HOUR_OF_DAY);
}
qint64 QVRDateFormatter::hoursUntilDate(double date)
{
    return difference(platform::now(), date, UCAL_HOUR_OF_DAY);
}
qint64 QVRDateFormatter::hoursUntilDate(double date, double fromDate)
{
    return difference(fromDate, date, UCAL_HOUR_OF_DAY);
}

qint64 QVRDateFormatter::daysUntilDate(double date)
{
    return daysUntilDate(date, platform::now());
}

qint64 QVRDateFormatter::daysUntilDate(double date, double fromDate)
{
    // Because both ends are moved to midnight first, 23:00 to 01:00 the next day counts as 1 day,
    // where difference() would give 0.
    return calendarUnits(CalendarUnit::Day, fromDate, date);
}

qint64 QVRDateFormatter::monthsUntilDate(double date, double fromDate)
{
    return difference(fromDate, date, UCAL_MONTH);
}

qint64 QVRDateFormatter::calendarUnits(CalendarUnit unit, double fromDate, double toDate)
{
    // Only year, month and day are accepted; any other unit gives -1, which is distinct from the 0
    // returned for a non-finite input.
    if (unit != CalendarUnit::Year && unit != CalendarUnit::Month && unit != CalendarUnit::Day)
        return -1;
    if (!std::isfinite(fromDate) || !std::isfinite(toDate))
        return 0;
    std::unique_ptr<icu::Calendar> calendar(formatters().calendar->clone());
    // Both ends are snapped to midnight in the user's zone on the same clone, which startOfDay()
    // leaves moved, before they are counted.
    const double from = startOfDay(*calendar, fromDate);
    const double to = startOfDay(*calendar, toDate);
    return difference(from, to, icuField(unit));
}

std::optional<double> QVRDateFormatter::dateFromString(const QString& string)
{
    if (string.isEmpty())
        return std::nullopt;
    Formatters& f = formatters();
    const icu::UnicodeString text = toIcu(string);
    icu::ParsePosition position(0);
    const UDate date = f.standardFormatter()->parse(text, position);
    // The whole string must match the pattern: an error index, or a character left after the day,
    // means no date.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length())
        return std::nullopt;
    return date / kMillisPerSecond;
}

QString QVRDateFormatter::stringFromDate(std::optional<double> date)
{
    if (!date)
        return {};
    // Written with the strict year-month-day pattern, in the user's time zone.
    return formatWith(formatters().standardFormatter(), *date);
}

std::optional<double> QVRDateFormatter::dateForHours(qint64 hours, qint64 minutes)
{
    // Negative hours give no date. Otherwise the result is today, in the user's zone, at the given
    // hours and minutes.
    if (hours < 0)
        return std::nullopt;
    return dateFromDate(calendar(), platform::now(), hours, minutes);
}

const icu::Calendar& QVRDateFormatter::calendar()
{
    // The reference stays valid only until reset() drops the bundle, so it must not be kept across
    // a clock, zone or locale change.
    return *formatters().calendar;
}

double QVRDateFormatter::dateDaysFromNow(const icu::Calendar& calendar, qint64 days)
{
    const double now = platform::now();
    // Far beyond any useful date, yet well inside the calendar's range, so the
    // addition can neither overflow nor fail.
    constexpr qint64 kLimit = 1'000'000'000;
    const qint64 clamped = std::clamp(days, -kLimit, kLimit);
    std::unique_ptr<icu::Calendar> copy(calendar.clone());
    UErrorCode status = U_ZERO_ERROR;
    copy->setTime(now * kMillisPerSecond, status);
    // Adding calendar days keeps the wall-clock time across a daylight-saving change, where adding
    // 86400 seconds per day would not.
    copy->add(UCAL_DATE, int32_t(clamped), status);
    const UDate result = copy->getTime(status);
    if (U_FAILURE(status))
        return now + double(clamped) * 86400.0;
    return result / kMillisPerSecond;
}

double QVRDateFormatter::dateDaysAgo(const icu::Calendar& calendar, qint64 days)
{
    // -INT64_MIN does not exist; the clamp in dateDaysFromNow saturates anyway.
    return dateDaysFromNow(
        calendar, days == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -days);
}

double QVRDateFormatter::dateFromDate(const icu::Calendar& calendar, double date, qint64 hours,
                                      qint64 minutes)
{
    std::unique_ptr<icu::Calendar> copy(calendar.clone());
    UErrorCode status = U_ZERO_ERROR;
    copy->setTime(date * kMillisPerSecond, status);
    // Each value is clamped to ±1,000,000 before it is narrowed to int32_t, so a huge count cannot
    // wrap. On failure the input date is returned unchanged.
    copy->set(UCAL_HOUR_OF_DAY, int32_t(std::clamp<qint64>(hours, -1'000'000, 1'000'000)));
    copy->set(UCAL_MINUTE, int32_t(std::clamp<qint64>(minutes, -1'000'000, 1'000'000)));
    copy->set(UCAL_SECOND, 0);
    copy->set(UCAL_MILLISECOND, 0);
    const UDate result = copy->getTime(status);
    return U_SUCCESS(status) ? result / kMillisPerSecond : date;
}
