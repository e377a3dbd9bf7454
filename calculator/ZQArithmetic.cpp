/*
 * Implements the operations of the two number kinds. The double ones wrap <cmath>, and the decimal
 * ones forward to the decimal routines, choosing the rounding mode where a routine needs one. Most
 * members are single calls; nthroot, factorial and the shifts do more. The decimal nthroot
 * corrects whole roots that the reciprocal power misses. Both factorials multiply exactly for
 * whole arguments in range and otherwise fall back to the gamma function in double precision, and
 * the double shifts work on 64-bit integers.
 */
#include "calculator/ZQArithmetic.h"

#include "calculator/ZQDecimalMath.h"

#include <cmath>
#include <limits>

// --- double precision -----------------------------------------------------------

double ZQDoubleArithmetic::mod(double a, double b)
{
    // fmod gives the remainder the sign of a: fmod(-7, 3) is -1, where the floored decimal mod
    // gives 2.
    return std::fmod(a, b);
}

double ZQDoubleArithmetic::pow(double a, double b)
{
    return std::pow(a, b);
}

double ZQDoubleArithmetic::nthroot(double a, double b)
{
    // A power of the reciprocal, so a negative a gives NaN unless that reciprocal is whole:
    // nthroot(-8, 3) is NaN.
    return std::pow(a, 1 / b);
}

double ZQDoubleArithmetic::sqrt(double a)
{
    return std::sqrt(a);
}

double ZQDoubleArithmetic::ceil(double a)
{
    return std::ceil(a);
}

double ZQDoubleArithmetic::floor(double a)
{
    return std::floor(a);
}

// The absolute value keeps the fraction (abs(-2.5) is 2.5), as the decimal
// one does.
double ZQDoubleArithmetic::abs(double a)
{
    return std::fabs(a);
}

double ZQDoubleArithmetic::sum(const std::vector<double>& values)
{
    double total = 0;
    for (const double value : values)
        total += value;
    return total;
}

ZQNumber ZQDoubleArithmetic::factorial(const ZQNumber& a)
{
    const double v = a.doubleValue();
    // Whole arguments from 1 to 20 are multiplied exactly: 20! is 2,432,902,008,176,640,000 and
    // fits in 64 bits, while 21! does not. Zero, negatives and fractions go to tgamma(v + 1), so
    // 0! = tgamma(1) = 1.
    if (std::round(v) == v && v > 0 && v < 21) {
        const std::uint64_t n = a.unsignedIntegerValue();
        std::uint64_t product = 1;
        for (std::uint64_t k = 2; k <= n; ++k)
            product *= k;
        return ZQNumber::fromUInt64(product);
    }
    return ZQNumber::fromDouble(std::tgamma(v + 1));
}

ZQNumber ZQDoubleArithmetic::shiftRight(const ZQNumber& a, const ZQNumber& b)
{
    // The shift count is masked to 0..63, so rshift(256, 66) shifts by 2 and gives 64.
    return ZQNumber::fromInt64(a.integerValue() >> (b.integerValue() & 63));
}

ZQNumber ZQDoubleArithmetic::shiftLeft(const ZQNumber& a, const ZQNumber& b)
{
    // The shift is done on the unsigned value, so bits pushed out at the top are dropped before
    // the result is read back as signed.
    return ZQNumber::fromInt64(
        static_cast<std::int64_t>(static_cast<std::uint64_t>(a.integerValue()) << (b.integerValue() & 63)));
}

// --- 38-digit decimals ----------------------------------------------------------

ZQDecimal ZQDecimalArithmetic::fromCount(std::uint64_t n)
{
    return decimalFromInteger(n);
}

ZQDecimal ZQDecimalArithmetic::zero()
{
    return decimalZero();
}

ZQDecimal ZQDecimalArithmetic::one()
{
    return decimalOne();
}

ZQDecimal ZQDecimalArithmetic::pi()
{
    return decimalPi();
}

ZQDecimal ZQDecimalArithmetic::add(const ZQDecimal& a, const ZQDecimal& b)
{
    return decimalAdd(a, b);
}

ZQDecimal ZQDecimalArithmetic::subtract(const ZQDecimal& a, const ZQDecimal& b)
{
    return decimalSubtract(a, b);
}

ZQDecimal ZQDecimalArithmetic::multiply(const ZQDecimal& a, const ZQDecimal& b)
{
    return decimalMultiply(a, b);
}

ZQDecimal ZQDecimalArithmetic::divide(const ZQDecimal& a, const ZQDecimal& b)
{
    return decimalDivide(a, b);
}

// Floored: the remainder takes the sign of b.
ZQDecimal ZQDecimalArithmetic::mod(const ZQDecimal& a, const ZQDecimal& b)
{
    return decimalModulo(a, b);
}

ZQDecimal ZQDecimalArithmetic::negate(const ZQDecimal& a)
{
    // Copied first because decimalNegate changes its argument in place.
    ZQDecimal r = a;
    decimalNegate(&r);
    return r;
}

ZQDecimal ZQDecimalArithmetic::pow(const ZQDecimal& a, const ZQDecimal& b)
{
    return decimalPower(a, b);
}

ZQDecimal ZQDecimalArithmetic::nthroot(const ZQDecimal& a, const ZQDecimal& b)
{
    const ZQDecimal root = decimalPower(a, decimalReciprocal(b));
    // 1/3 has no exact decimal, so the cube root of 27 comes out a unit of
    // the last place below 3. A whole root whose power gives a back exactly
    // is the true one.
    if (root.isNaN() || !decimalIsInteger(b) || decimalIsNegative(b))
        return root;
    // Reached only when the root is a number and b is whole and not negative. The root is rounded
    // to a whole number and kept only if raising it to b gives a back exactly. For a = 27 and b =
    // 3, the root just under 3 rounds to 3, and 3³ = 27.
    ZQDecimal whole;
    ZQDecimalRound(&whole, root, 0, ZQRoundingMode::Bankers);
    ZQDecimal check;
    const std::uint64_t n = b.toUInt64();
    if (ZQDecimalPower(&check, whole, n, ZQRoundingMode::Bankers) == ZQCalculationError::NoError &&
        ZQDecimalCompare(check, a) == ZQComparisonResult::Same)
        return whole;
    return root;
}

ZQDecimal ZQDecimalArithmetic::sqrt(const ZQDecimal& a)
{
    return decimalSquareRoot(a);
}

ZQDecimal ZQDecimalArithmetic::square(const ZQDecimal& a)
{
    return decimalPower(a, decimalTwo());
}

ZQDecimal ZQDecimalArithmetic::ceil(const ZQDecimal& a)
{
    ZQDecimal r;
    // ceil and floor differ only in the mode handed to the same rounding to zero places.
    ZQDecimalRound(&r, a, 0, ZQRoundingMode::Up);
    return r;
}

ZQDecimal ZQDecimalArithmetic::floor(const ZQDecimal& a)
{
    ZQDecimal r;
    ZQDecimalRound(&r, a, 0, ZQRoundingMode::Down);
    return r;
}

ZQDecimal ZQDecimalArithmetic::abs(const ZQDecimal& a)
{
    return decimalAbsolute(a);
}

ZQDecimal ZQDecimalArithmetic::mean(const ZQDecimal& a, const ZQDecimal& b)
{
    return decimalMean(a, b);
}

ZQDecimal ZQDecimalArithmetic::sum(const std::vector<ZQDecimal>& values)
{
    // An empty list sums to zero.
    ZQDecimal total = decimalZero();
    for (const auto& value : values)
        total = decimalAdd(total, value);
    return total;
}

// Whole numbers are counted down exactly; fractions go through the gamma
// function in double precision.
ZQNumber ZQDecimalArithmetic::factorial(const ZQNumber& argument)
{
    ZQDecimal a = argument.decimalValue();
    // NaN is passed through as a decimal result.
    if (a.isNaN())
        return ZQNumber::fromDecimal(a);
    if (!decimalIsInteger(a))
        return ZQNumber::fromDouble(std::tgamma(a.toDouble() + 1));
    if (decimalIsNegative(a))
        return ZQNumber::fromDouble(std::numeric_limits<double>::quiet_NaN());
    // 104! and above overflow the type: answer at once instead of counting
    // down from a huge argument (1e40 - 1 rounds back to 1e40).
    if (ZQDecimalCompare(a, decimalFromInteger(103)) == ZQComparisonResult::Descending)
        return ZQNumber::fromDecimal(decimalNaN());
    ZQDecimal product = decimalOne();
    // Multiplies a, a − 1, … down to 2: for 4 the product goes 4, 12, 24. Arguments 0 and 1 skip
    // the loop and give 1.
    while (ZQDecimalCompare(a, decimalOne()) == ZQComparisonResult::Descending) {
        product = decimalMultiply(product, a);
        a = decimalSubtract(a, decimalOne());
    }
    return ZQNumber::fromDecimal(product);
}

ZQNumber ZQDecimalArithmetic::shiftRight(const ZQNumber& a, const ZQNumber& b)
{
    // The decimal shifts take both operands as decimals and leave every rule to the decimal
    // routines.
    return ZQNumber::fromDecimal(decimalShiftRight(a.decimalValue(), b.decimalValue()));
}

ZQNumber ZQDecimalArithmetic::shiftLeft(const ZQNumber& a, const ZQNumber& b)
{
    return ZQNumber::fromDecimal(decimalShiftLeft(a.decimalValue(), b.decimalValue()));
}
