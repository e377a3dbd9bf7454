/*
 * Declares two structs with one static interface, one over double and one over ZQDecimal. The
 * function evaluator's templates take either as their Kind, so each arithmetic built-in is written
 * once and instantiated per precision. Value names the operand type, and every operation works on
 * Value except factorial and the shifts, which take and return ZQNumber. The double operations
 * that are plain operators are defined inline. The rest, and all the decimal ones, are defined out
 * of line.
 */
#pragma once

#include "calculator/ZQDecimal.h"
#include "calculator/ZQNumber.h"

#include <cstdint>
#include <vector>

// The arithmetic of one number kind, for the built-ins that are written once
// and computed in either precision. `of` reads an operand in the kind, `make`
// gives a result back as a number of that kind. Factorial and the shifts read
// the numbers themselves: in double precision they count in 64-bit integers.
struct ZQDoubleArithmetic
{
    using Value = double;
    static double of(const ZQNumber& n) { return n.doubleValue(); }
    static ZQNumber make(double v) { return ZQNumber::fromDouble(v); }
    // Turns a count or a fixed integer into the kind. The evaluator uses it for argument counts
    // and for the 100 and 180 of percent and angle conversion.
    static double fromCount(std::uint64_t n) { return static_cast<double>(n); }
    static double zero() { return 0; }
    static double one() { return 1; }
    // constexpr, so the evaluator can fold it into a compile-time constant.
    static constexpr double pi() { return 3.141592653589793; }

    static double add(double a, double b) { return a + b; }
    static double subtract(double a, double b) { return a - b; }
    static double multiply(double a, double b) { return a * b; }
    // Follows IEEE division: 1 / 0 is infinity and 0 / 0 is NaN.
    static double divide(double a, double b) { return a / b; }
    static double mod(double a, double b);
    static double negate(double a) { return -a; }
    static double pow(double a, double b);
    static double nthroot(double a, double b);
    static double sqrt(double a);
    static double square(double a) { return a * a; }
    static double ceil(double a);
    static double floor(double a);
    static double abs(double a);
    // Used for the median of an even count: mean(2, 3) is 2.5.
    static double mean(double a, double b) { return (a + b) / 2; }
    static double sum(const std::vector<double>& values);

    static ZQNumber factorial(const ZQNumber& a);
    static ZQNumber shiftRight(const ZQNumber& a, const ZQNumber& b);
    static ZQNumber shiftLeft(const ZQNumber& a, const ZQNumber& b);
};

// Has the same members as the double kind, all defined out of line on ZQDecimal.
struct ZQDecimalArithmetic
{
    using Value = ZQDecimal;
    static ZQDecimal of(const ZQNumber& n) { return n.decimalValue(); }
    static ZQNumber make(const ZQDecimal& v) { return ZQNumber::fromDecimal(v); }
    static ZQDecimal fromCount(std::uint64_t n);
    static ZQDecimal zero();
    static ZQDecimal one();
    static ZQDecimal pi();

    static ZQDecimal add(const ZQDecimal& a, const ZQDecimal& b);
    static ZQDecimal subtract(const ZQDecimal& a, const ZQDecimal& b);
    static ZQDecimal multiply(const ZQDecimal& a, const ZQDecimal& b);
    static ZQDecimal divide(const ZQDecimal& a, const ZQDecimal& b);
    static ZQDecimal mod(const ZQDecimal& a, const ZQDecimal& b);
    static ZQDecimal negate(const ZQDecimal& a);
    static ZQDecimal pow(const ZQDecimal& a, const ZQDecimal& b);
    static ZQDecimal nthroot(const ZQDecimal& a, const ZQDecimal& b);
    static ZQDecimal sqrt(const ZQDecimal& a);
    static ZQDecimal square(const ZQDecimal& a);
    static ZQDecimal ceil(const ZQDecimal& a);
    static ZQDecimal floor(const ZQDecimal& a);
    static ZQDecimal abs(const ZQDecimal& a);
    static ZQDecimal mean(const ZQDecimal& a, const ZQDecimal& b);
    static ZQDecimal sum(const std::vector<ZQDecimal>& values);

    static ZQNumber factorial(const ZQNumber& a);
    static ZQNumber shiftRight(const ZQNumber& a, const ZQNumber& b);
    static ZQNumber shiftLeft(const ZQNumber& a, const ZQNumber& b);
};
