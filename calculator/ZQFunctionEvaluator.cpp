/*
 * Evaluates the built-in functions of an expression tree. evaluateFunction looks the node's name
 * up in one table of member-function pointers, and names not in the table go to the evaluator's
 * resolveFunction. Each built-in checks its argument count, evaluates its argument nodes through
 * the owning ZQMathEvaluator, and returns a number expression or null. The arithmetic built-ins
 * are templates over a number kind: the shared table holds their double instances, and
 * arithmeticBuiltin hands out the decimal ones. Two pieces of state are shared. m_additiveContext
 * is a stack that lets percent reuse the left operand of the addition it sits in, and one
 * process-wide random source is guarded by a mutex.
 */
#include "calculator/ZQFunctionEvaluator.h"

#include "calculator/ZQArithmetic.h"
#include "calculator/ZQDecimalMath.h"
#include "calculator/ZQMathEvaluator.h"
#include "calculator/ZQMathOperator.h"
#include "calculator/ZQText.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <unordered_map>

namespace {

// Taken from the double kind, so acotan and the constants table use the same value of pi.
constexpr double Pi = ZQDoubleArithmetic::pi();

using AngleFunction = ZQFunctionEvaluator::AngleFunction;
using Constant = ZQFunctionEvaluator::Constant;

// At the sine's zeros the division gives infinity: csc(0) is 1 / 0.0.
double csc(double a)
{
    return 1 / std::sin(a);
}
double sec(double a)
{
    return 1 / std::cos(a);
}
double cotan(double a)
{
    return 1 / std::tan(a);
}
double csch(double a)
{
    return 1 / std::sinh(a);
}
double sech(double a)
{
    return 1 / std::cosh(a);
}
double cotanh(double a)
{
    return 1 / std::tanh(a);
}
// The inverses of the reciprocal functions are the arc functions of the
// reciprocal; acotan uses the same branch as the decimal evaluator (pi/2 - atan).
double acsc(double a)
{
    return std::asin(1 / a);
}
double asec(double a)
{
    return std::acos(1 / a);
}
// Gives values in (0, pi) rather than atan(1 / a)'s branch: acotan(-1) is pi/2 + pi/4, three
// quarters of pi, not -pi/4.
double acotan(double a)
{
    return Pi / 2 - std::atan(a);
}
double acsch(double a)
{
    return std::asinh(1 / a);
}
double asech(double a)
{
    return std::acosh(1 / a);
}
double acotanh(double a)
{
    return std::atanh(1 / a);
}
double versin(double a)
{
    return 1 - std::cos(a);
}
double vercosin(double a)
{
    return std::cos(a) + 1;
}
double coversin(double a)
{
    return 1 - std::sin(a);
}
double covercosin(double a)
{
    return std::sin(a) + 1;
}
double haversin(double a)
{
    return (1 - std::cos(a)) * 0.5;
}
double havercosin(double a)
{
    return (std::cos(a) + 1) * 0.5;
}
double hacoversin(double a)
{
    return (1 - std::sin(a)) * 0.5;
}
double hacovercosin(double a)
{
    return (std::sin(a) + 1) * 0.5;
}
double exsec(double a)
{
    return 1 / std::cos(a) - 1;
}
double excsc(double a)
{
    return 1 / std::sin(a) - 1;
}
double crd(double a)
{
    // crd(pi) is 2 sin(pi/2) = 2.
    const double s = std::sin(a * 0.5);
    return s + s;
}
// These are plain, non-overloaded functions whose addresses the table can hold. std::sin and its
// siblings are overloaded, so their names alone do not pick one function.
double sin_(double a)
{
    return std::sin(a);
}
double cos_(double a)
{
    return std::cos(a);
}
double tan_(double a)
{
    return std::tan(a);
}
double asin_(double a)
{
    return std::asin(a);
}
double acos_(double a)
{
    return std::acos(a);
}
double atan_(double a)
{
    return std::atan(a);
}
double sinh_(double a)
{
    return std::sinh(a);
}
double cosh_(double a)
{
    return std::cosh(a);
}
double tanh_(double a)
{
    return std::tanh(a);
}
double asinh_(double a)
{
    return std::asinh(a);
}
double acosh_(double a)
{
    return std::acosh(a);
}
double atanh_(double a)
{
    return std::atanh(a);
}

// The same functions on decimals, from the decimal routines.
namespace decimal {

// Halves a value for the ha- functions and for crd.
ZQDecimal half(const ZQDecimal& x)
{
    return decimalDivide(x, decimalTwo());
}
ZQDecimal versin(const ZQDecimal& a)
{
    return decimalSubtract(decimalOne(), decimalCosine(a));
}
ZQDecimal vercosin(const ZQDecimal& a)
{
    return decimalAdd(decimalCosine(a), decimalOne());
}
ZQDecimal coversin(const ZQDecimal& a)
{
    return decimalSubtract(decimalOne(), decimalSine(a));
}
ZQDecimal covercosin(const ZQDecimal& a)
{
    return decimalAdd(decimalSine(a), decimalOne());
}
ZQDecimal haversin(const ZQDecimal& a)
{
    return half(versin(a));
}
ZQDecimal havercosin(const ZQDecimal& a)
{
    return half(vercosin(a));
}
ZQDecimal hacoversin(const ZQDecimal& a)
{
    return half(coversin(a));
}
ZQDecimal hacovercosin(const ZQDecimal& a)
{
    return half(covercosin(a));
}
ZQDecimal exsec(const ZQDecimal& a)
{
    return decimalSubtract(decimalReciprocal(decimalCosine(a)), decimalOne());
}
ZQDecimal excsc(const ZQDecimal& a)
{
    return decimalSubtract(decimalReciprocal(decimalSine(a)), decimalOne());
}
ZQDecimal crd(const ZQDecimal& a)
{
    return decimalMultiply(decimalTwo(), decimalSine(half(a)));
}
ZQDecimal tau()
{
    return decimalMultiply(decimalTwo(), decimalPi());
}

} // namespace decimal

// One row per name for both evaluators, so that the two precisions cannot
// disagree on which functions take or give angles.
const std::unordered_map<std::string, AngleFunction>& angleFunctions()
{
    // Built on first use and shared by both precisions. Each row gives the double function, the
    // decimal one and two flags. The direct functions carry (true, false) and the inverses (false,
    // true), matching which ones take an angle and which ones give one.
    static const std::unordered_map<std::string, AngleFunction> table = {
        {"sin", {sin_, decimalSine, true, false}},
        {"cos", {cos_, decimalCosine, true, false}},
        {"tan", {tan_, decimalTangent, true, false}},
        {"asin", {asin_, decimalArcSine, false, true}},
        {"acos", {acos_, decimalArcCosine, false, true}},
        {"atan", {atan_, decimalArcTangent, false, true}},
        {"sinh", {sinh_, decimalHyperbolicSine, true, false}},
        {"cosh", {cosh_, decimalHyperbolicCosine, true, false}},
        {"tanh", {tanh_, decimalHyperbolicTangent, true, false}},
        {"asinh", {asinh_, decimalInverseHyperbolicSine, false, true}},
        {"acosh", {acosh_, decimalInverseHyperbolicCosine, false, true}},
        {"atanh", {atanh_, decimalInverseHyperbolicTangent, false, true}},
        {"csc", {csc, decimalCosecant, true, false}},
        {"sec", {sec, decimalSecant, true, false}},
        {"cotan", {cotan, decimalCotangent, true, false}},
        {"acsc", {acsc, decimalArcCosecant, false, true}},
        {"asec", {asec, decimalArcSecant, false, true}},
        {"acotan", {acotan, decimalArcCotangent, false, true}},
        {"csch", {csch, decimalHyperbolicCosecant, true, false}},
        {"sech", {sech, decimalHyperbolicSecant, true, false}},
        {"cotanh", {cotanh, decimalHyperbolicCotangent, true, false}},
        {"acsch", {acsch, decimalInverseHyperbolicCosecant, false, true}},
        {"asech", {asech, decimalInverseHyperbolicSecant, false, true}},
        {"acotanh", {acotanh, decimalInverseHyperbolicCotangent, false, true}},
        {"versin", {versin, decimal::versin, true, false}},
        {"vercosin", {vercosin, decimal::vercosin, true, false}},
        {"coversin", {coversin, decimal::coversin, true, false}},
        {"covercosin", {covercosin, decimal::covercosin, true, false}},
        {"haversin", {haversin, decimal::haversin, true, false}},
        {"havercosin", {havercosin, decimal::havercosin, true, false}},
        {"hacoversin", {hacoversin, decimal::hacoversin, true, false}},
        {"hacovercosin", {hacovercosin, decimal::hacovercosin, true, false}},
        {"exsec", {exsec, decimal::exsec, true, false}},
        {"excsc", {excsc, decimal::excsc, true, false}},
        {"crd", {crd, decimal::crd, true, false}},
    };
    return table;
}

const std::unordered_map<std::string, Constant>& constants()
{
    // Each constant has a double value and a decimal function. Tau's double is written out, and
    // its decimal is computed as 2 × pi.
    static const std::unordered_map<std::string, Constant> table = {
        {"phi", {1.618033988749895, decimalGoldenRatio}},
        {"pi", {Pi, decimalPi}},
        {"pi_2", {Pi / 2, decimalHalfPi}},
        {"pi_4", {Pi / 4, decimalQuarterPi}},
        {"tau", {6.283185307179586, decimal::tau}},
        {"sqrt2", {1.4142135623730951, decimalSqrtTwo}},
        {"e", {2.718281828459045, decimalE}},
        {"log2e", {1.4426950408889634, decimalLog2E}},
        {"log10e", {0.4342944819032518, decimalLog10E}},
        {"ln2", {0.6931471805599453, decimalLn2}},
        {"ln10", {2.302585092994046, decimalLn10}},
    };
    return table;
}

using Builtin = ZQFunctionEvaluator::Builtin;

// Logic answers integers 1 and 0.
ZQNumber truth(bool value)
{
    return ZQNumber::fromInt64(value ? 1 : 0);
}

// The operation on the arguments cut to 64-bit integers.
template <class Op> auto integers(Op op)
{
    // Both arguments are cut to 64-bit integers before the operation: and(6, 3) is 2 and xor(6, 3)
    // is 5.
    return [op](const ZQNumber& a, const ZQNumber& b) {
        return ZQNumber::fromInt64(op(a.integerValue(), b.integerValue()));
    };
}

// The test of the arguments' total order (NaN equal to NaN and lowest).
template <class Test> auto compared(Test test)
{
    // compare() is tested against zero: l_lt(2, 3) holds when compare gives a value below 0.
    return [test](const ZQNumber& a, const ZQNumber& b) { return truth(test(a.compare(b), 0)); };
}

// Function-local statics, made on first use. The one source and its mutex are shared by every
// evaluator in the process.
std::mutex& randomMutex()
{
    static std::mutex mutex;
    return mutex;
}

ZQFunctionEvaluator::RandomSource& randomSource()
{
    static ZQFunctionEvaluator::RandomSource source;
    return source;
}

} // namespace

// The table lives in a member so that it may name the private built-ins.
struct ZQFunctionEvaluatorTable
{
    static const std::unordered_map<std::string, Builtin>& get();
    template <class Kind> static const std::unordered_map<std::string, Builtin>& arithmetic();
};

// Holds a reference, so the evaluator must outlive this object.
ZQFunctionEvaluator::ZQFunctionEvaluator(ZQMathEvaluator& evaluator) : m_evaluator(evaluator) {}

const std::vector<std::string>& ZQFunctionEvaluator::standardFunctions()
{
    // Built once from the full table and sorted, since the unordered map gives no order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& entry : ZQFunctionEvaluatorTable::get())
            list.push_back(entry.first);
        std::sort(list.begin(), list.end());
        return list;
    }();
    return names;
}

bool ZQFunctionEvaluator::isStandardFunction(std::string_view name)
{
    // Lower-cases the name first, so SIN counts as standard. lookup() does not lower-case, relying
    // on names being stored lower-case.
    return ZQFunctionEvaluatorTable::get().count(ZQText::toLower(name)) != 0;
}

template <class Kind>
ZQFunctionEvaluator::Builtin ZQFunctionEvaluator::arithmeticBuiltin(const std::string& name)
{
    // Null for names the arithmetic table does not hold.
    const auto& table = ZQFunctionEvaluatorTable::arithmetic<Kind>();
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

// The decimal evaluator asks for its own.
template ZQFunctionEvaluator::Builtin
ZQFunctionEvaluator::arithmeticBuiltin<ZQDecimalArithmetic>(const std::string& name);

ZQFunctionEvaluator::Builtin ZQFunctionEvaluator::lookup(const std::string& name) const
{
    const auto& table = ZQFunctionEvaluatorTable::get();
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

std::optional<ZQValue> ZQFunctionEvaluator::evaluateFunction(const ZQExpression& node,
                                                             const ZQSubstitutions* substitutions,
                                                             ZQErrorPlace error)
{
    // Names are stored lower-cased by the node factory.
    const std::string& name = node.function();
    if (Builtin builtin = lookup(name)) {
        const Call call{node, node.arguments(), substitutions, error};
        // Calls the built-in through its member pointer. A null result is reported as no value.
        ZQExpressionPtr result = (this->*builtin)(call);
        if (!result)
            return std::nullopt;
        return ZQValue(std::move(result));
    }
    return m_evaluator.resolveFunction(node, substitutions, error);
}

void ZQFunctionEvaluator::setRandomSource(RandomSource source)
{
    // Taken under the same lock that draw() holds, so a source is never replaced in the middle of
    // a draw.
    std::lock_guard lock(randomMutex());
    randomSource() = std::move(source);
}

std::uint64_t ZQFunctionEvaluator::draw(std::uint64_t upper)
{
    // An empty range yields 0 without taking the lock or drawing.
    if (upper == 0)
        return 0;
    std::lock_guard lock(randomMutex());
    if (randomSource())
        return randomSource()(upper) % upper;
    // Seeded once from random_device on the first draw made without a custom source, and used only
    // under the lock.
    static std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::uint64_t>(0, upper - 1)(engine);
}

// --- shared steps -------------------------------------------------------------

bool ZQFunctionEvaluator::checkArgumentCount(const Call& call, const char* name, std::size_t n,
                                             bool atLeast) const
{
    const std::size_t count = call.arguments.size();
    // With atLeast the count is a minimum; otherwise it must match exactly.
    if (atLeast ? count >= n : count == n)
        return true;
    // With no error place, the failure is only returned.
    if (call.error) {
        // For example "pow:variables:error: requires 2 arguments" or "sum:variables:error:
        // requires at least 1 argument".
        std::string message = std::string(name) + ":variables:error: requires " +
                              (atLeast ? "at least " : "") + std::to_string(n) + " argument" +
                              (n == 1 ? "" : "s");
        *call.error = ZQMakeError(ZQErrorCode::InvalidArgumentCount, std::move(message));
    }
    return false;
}

std::optional<ZQNumber> ZQFunctionEvaluator::evaluateNode(const ZQExpressionPtr& node, const Call& call) const
{
    // Every argument is evaluated by the owning evaluator, with the call's substitutions and error
    // place.
    return m_evaluator.evaluateExpression(*node, call.substitutions, call.error);
}

std::optional<ZQNumber> ZQFunctionEvaluator::evaluateArgument(const Call& call, std::size_t index) const
{
    return evaluateNode(call.arguments[index], call);
}

std::optional<std::vector<ZQNumber>> ZQFunctionEvaluator::evaluateArguments(const Call& call) const
{
    std::vector<ZQNumber> values;
    values.reserve(call.arguments.size());
    // Stops at the first argument that fails, and later ones are not evaluated.
    for (const auto& argument : call.arguments) {
        auto value = evaluateNode(argument, call);
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

bool ZQFunctionEvaluator::evaluateAdditiveOperands(const Call& call, std::optional<ZQNumber>& a,
                                                   std::optional<ZQNumber>& b)
{
    a = evaluateArgument(call, 0);
    if (!a)
        return false;
    // The left operand's node and value stay on the stack while the right one is evaluated, so a
    // percent there can read the value. In 200 + 10%, 200 is pushed, percent gives 20, and the sum
    // is 220.
    m_additiveContext.emplace_back(call.arguments[0].get(), *a);
    b = evaluateArgument(call, 1);
    // Popped whether or not b succeeded, which keeps the stack matched to the additions still
    // open.
    m_additiveContext.pop_back();
    return b.has_value();
}

// Has three outcomes: nullopt when the node is not the right operand of a binary add or subtract,
// an empty inner value when the left operand failed, and otherwise that operand's value.
std::optional<std::optional<ZQNumber>> ZQFunctionEvaluator::percentContext(const Call& call)
{
    const ZQExpressionPtr parent = call.node.parentExpression();
    if (!parent || parent->expressionType() != ZQExpressionType::Function)
        return std::nullopt;
    const std::string& function = parent->function();
    if (function != "add" && function != "subtract")
        return std::nullopt;
    const auto info = ZQMathOperator::infoForOperatorFunction(function);
    if (!info || info->arity() != ZQOperatorArity::Binary)
        return std::nullopt;
    const auto& arguments = parent->arguments();
    // Only the right operand takes its percent from the left, so a percent on the left, as in 10%
    // + 200, gets no context.
    if (arguments.size() < 2 || arguments[1].get() != &call.node)
        return std::nullopt;
    // The addition being evaluated has this value already: reuse it rather
    // than evaluate the operand a second time.
    for (auto it = m_additiveContext.rbegin(); it != m_additiveContext.rend(); ++it)
        if (it->first == arguments[0].get())
            return std::optional<ZQNumber>(it->second);
    // When the left operand is not on the stack, it is evaluated again here.
    return std::optional<std::optional<ZQNumber>>(evaluateNode(arguments[0], call));
}

ZQExpressionPtr ZQFunctionEvaluator::wrapAngleArgument(const ZQExpressionPtr& argument,
                                                       ZQErrorPlace error) const
{
    // Only degrees mode converts: sin(90) is evaluated as sin(dtor(90)), which is sin(pi/2) = 1.
    if (m_evaluator.angleMeasurementMode() != ZQAngleMeasurementMode::Degrees)
        return argument;
    // An argument already wrapped in dtor is not wrapped twice.
    if (argument->expressionType() == ZQExpressionType::Function && argument->function() == "dtor")
        return argument;
    return ZQExpression::functionExpressionWithFunction("dtor", {argument}, error);
}

ZQExpressionPtr ZQFunctionEvaluator::wrapAngleResult(ZQExpressionPtr result, ZQErrorPlace error) const
{
    if (m_evaluator.angleMeasurementMode() != ZQAngleMeasurementMode::Degrees)
        return result;
    if (result->expressionType() == ZQExpressionType::Function && result->function() == "rtod")
        return result;
    // The result goes back as an rtod(...) expression node around the radian value, not as a
    // converted number.
    return ZQExpression::functionExpressionWithFunction("rtod", {std::move(result)}, error);
}

template <class F> ZQExpressionPtr ZQFunctionEvaluator::withOne(const Call& call, const char* name, F f)
{
    if (!checkArgumentCount(call, name, 1))
        return nullptr;
    auto a = evaluateArgument(call, 0);
    return a ? number(f(*a)) : nullptr;
}

template <class F> ZQExpressionPtr ZQFunctionEvaluator::withTwo(const Call& call, const char* name, F f)
{
    if (!checkArgumentCount(call, name, 2))
        return nullptr;
    auto a = evaluateArgument(call, 0);
    if (!a)
        return nullptr;
    // The second argument is evaluated only when the first succeeded.
    auto b = evaluateArgument(call, 1);
    return b ? number(f(*a, *b)) : nullptr;
}

template <class Kind, class F>
ZQExpressionPtr ZQFunctionEvaluator::unary(const Call& call, const char* name, F f)
{
    // The operand is read into the kind with of(), f runs on the kind's value, and make() turns
    // the result back into a number, so one lambda serves both precisions.
    return withOne(call, name, [f](const ZQNumber& a) { return Kind::make(f(Kind::of(a))); });
}

template <class Kind, class F>
ZQExpressionPtr ZQFunctionEvaluator::binary(const Call& call, const char* name, F f)
{
    return withTwo(call, name, [f](const ZQNumber& a, const ZQNumber& b) {
        return Kind::make(f(Kind::of(a), Kind::of(b)));
    });
}

template <class Kind>
std::optional<std::vector<typename Kind::Value>> ZQFunctionEvaluator::valuesOf(const Call& call) const
{
    // Every argument is evaluated as a number first, then read into the kind.
    auto numbers = evaluateArguments(call);
    if (!numbers)
        return std::nullopt;
    std::vector<typename Kind::Value> values;
    values.reserve(numbers->size());
    for (const auto& n : *numbers)
        values.push_back(Kind::of(n));
    return values;
}

// The built-ins that only compute f on their arguments; the table's name
// for them is the node's.
template <class Kind, auto f> ZQExpressionPtr ZQFunctionEvaluator::fnUnary(const Call& call)
{
    // The name used in count errors comes from the node, so each table entry reports its own name:
    // fnUnary<Kind, Kind::sqrt> reports sqrt.
    return unary<Kind>(call, call.node.function().c_str(), f);
}

template <class Kind, auto f> ZQExpressionPtr ZQFunctionEvaluator::fnBinary(const Call& call)
{
    return binary<Kind>(call, call.node.function().c_str(), f);
}

template <auto f> ZQExpressionPtr ZQFunctionEvaluator::fnWithOne(const Call& call)
{
    return withOne(call, call.node.function().c_str(), f);
}

template <auto f> ZQExpressionPtr ZQFunctionEvaluator::fnWithTwo(const Call& call)
{
    return withTwo(call, call.node.function().c_str(), f);
}

// --- arithmetic, in the number kind -------------------------------------------

template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnAdd(const Call& call)
{
    // The operands go through evaluateAdditiveOperands so that a percent on the right can see the
    // left value.
    if (!checkArgumentCount(call, "add", 2))
        return nullptr;
    std::optional<ZQNumber> a, b;
    if (!evaluateAdditiveOperands(call, a, b))
        return nullptr;
    return number(Kind::make(Kind::add(Kind::of(*a), Kind::of(*b))));
}

template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnSubtract(const Call& call)
{
    if (!checkArgumentCount(call, "subtract", 2))
        return nullptr;
    std::optional<ZQNumber> a, b;
    if (!evaluateAdditiveOperands(call, a, b))
        return nullptr;
    return number(Kind::make(Kind::subtract(Kind::of(*a), Kind::of(*b))));
}

template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnDtor(const Call& call)
{
    return unary<Kind>(call, "dtor", [](const typename Kind::Value& a) {
        // Divides before multiplying: dtor(90) is 90 / 180 × pi, which is pi/2.
        return Kind::multiply(Kind::divide(a, Kind::fromCount(180)), Kind::pi());
    });
}

template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnRtod(const Call& call)
{
    return unary<Kind>(call, "rtod", [](const typename Kind::Value& a) {
        // rtod(pi) is pi / pi × 180 = 180.
        return Kind::multiply(Kind::divide(a, Kind::pi()), Kind::fromCount(180));
    });
}

template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnPercent(const Call& call)
{
    if (!checkArgumentCount(call, "percent", 1))
        return nullptr;
    // Without an enclosing addition, a percent is of one, so 50% alone is 0.5. In 200 − 50% it is
    // 50 / 100 × 200 = 100, and the whole gives 100.
    typename Kind::Value context = Kind::one();
    if (auto found = percentContext(call)) {
        // The enclosing addition's left operand failed, so the percent fails as well.
        if (!*found)
            return nullptr;
        context = Kind::of(**found);
    }
    auto p = evaluateArgument(call, 0);
    if (!p)
        return nullptr;
    return number(Kind::make(Kind::multiply(Kind::divide(Kind::of(*p), Kind::fromCount(100)), context)));
}

template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnSum(const Call& call)
{
    // One argument is enough: sum(5) is 5.
    if (!checkArgumentCount(call, "sum", 1, true))
        return nullptr;
    auto values = valuesOf<Kind>(call);
    return values ? number(Kind::make(Kind::sum(*values))) : nullptr;
}

template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnAverage(const Call& call)
{
    // average(1, 2, 6) is 9 / 3 = 3.
    if (!checkArgumentCount(call, "average", 2, true))
        return nullptr;
    auto values = valuesOf<Kind>(call);
    if (!values)
        return nullptr;
    return number(Kind::make(Kind::divide(Kind::sum(*values), Kind::fromCount(values->size()))));
}

template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnMedian(const Call& call)
{
    if (!checkArgumentCount(call, "median", 2, true))
        return nullptr;
    auto values = evaluateArguments(call);
    if (!values)
        return nullptr;
    // compare() is a total order (NaN lowest), so sorting is always defined.
    std::stable_sort(values->begin(), values->end(),
                     [](const ZQNumber& a, const ZQNumber& b) { return a.compare(b) < 0; });
    // For an odd count, the middle number is returned as it was evaluated, without passing through
    // the kind. For an even count, the two middle values are averaged: median(4, 1, 3, 2) sorts to
    // 1, 2, 3, 4 and gives 2.5.
    const std::size_t n = values->size();
    if (n % 2)
        return number((*values)[n / 2]);
    return number(Kind::make(Kind::mean(Kind::of((*values)[n / 2 - 1]), Kind::of((*values)[n / 2]))));
}

// Population standard deviation. Each argument is evaluated once, so
// arguments that draw random numbers spread as the draws do.
template <class Kind> ZQExpressionPtr ZQFunctionEvaluator::fnStddev(const Call& call)
{
    // Divides by n, not n − 1. For 2, 4, 4, 4, 5, 5, 7, 9 the mean is 5, the squared deviations
    // sum to 32, 32 / 8 = 4, and the result is 2.
    if (!checkArgumentCount(call, "stddev", 2, true))
        return nullptr;
    auto values = valuesOf<Kind>(call);
    if (!values)
        return nullptr;
    const auto n = Kind::fromCount(values->size());
    const auto mean = Kind::divide(Kind::sum(*values), n);
    typename Kind::Value squares = Kind::zero();
    for (const auto& value : *values)
        squares = Kind::add(squares, Kind::square(Kind::subtract(mean, value)));
    return number(Kind::make(Kind::sqrt(Kind::divide(squares, n))));
}

// --- functions computed in double precision ---------------------------------------

ZQExpressionPtr ZQFunctionEvaluator::fnLog(const Call& call)
{
    // Base 10. log, ln, log2 and exp go through double precision whatever kind their arguments
    // hold.
    return unary<ZQDoubleArithmetic>(call, "log", [](double a) { return std::log10(a); });
}

ZQExpressionPtr ZQFunctionEvaluator::fnLn(const Call& call)
{
    return unary<ZQDoubleArithmetic>(call, "ln", [](double a) { return std::log(a); });
}

ZQExpressionPtr ZQFunctionEvaluator::fnLog2(const Call& call)
{
    return unary<ZQDoubleArithmetic>(call, "log2", [](double a) { return std::log2(a); });
}

ZQExpressionPtr ZQFunctionEvaluator::fnExp(const Call& call)
{
    return unary<ZQDoubleArithmetic>(call, "exp", [](double a) { return std::exp(a); });
}

// --- bitwise --------------------------------------------------------------------

ZQExpressionPtr ZQFunctionEvaluator::fnAnd(const Call& call)
{
    // and, or and xor work on the arguments cut to 64-bit integers by integers().
    return withTwo(call, "and", integers(std::bit_and<>()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnOr(const Call& call)
{
    return withTwo(call, "or", integers(std::bit_or<>()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnXor(const Call& call)
{
    return withTwo(call, "xor", integers(std::bit_xor<>()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnNot(const Call& call)
{
    // The bitwise complement of the 64-bit integer: not(0) is −1.
    return withOne(call, "not", [](const ZQNumber& a) { return ZQNumber::fromInt64(~a.integerValue()); });
}

// --- aggregates -----------------------------------------------------------------

ZQExpressionPtr ZQFunctionEvaluator::fnCount(const Call& call)
{
    // The arguments are counted but never evaluated, so count(a, b, c) is 3 whatever they hold.
    if (!checkArgumentCount(call, "count", 1, true))
        return nullptr;
    return number(ZQNumber::fromDecimal(ZQDecimal::fromUInt64(call.arguments.size())));
}

ZQExpressionPtr ZQFunctionEvaluator::fnMin(const Call& call)
{
    if (!checkArgumentCount(call, "min", 2, true))
        return nullptr;
    // The first of equal values is kept. Since NaN orders lowest, min of NaN and 1 is NaN, while
    // max of them is 1.
    std::optional<ZQNumber> current;
    for (const auto& argument : call.arguments) {
        auto value = evaluateNode(argument, call);
        if (!value)
            return nullptr;
        if (!current || current->compare(*value) > 0)
            current = value;
    }
    return number(*current);
}

ZQExpressionPtr ZQFunctionEvaluator::fnMax(const Call& call)
{
    if (!checkArgumentCount(call, "max", 2, true))
        return nullptr;
    std::optional<ZQNumber> current;
    for (const auto& argument : call.arguments) {
        auto value = evaluateNode(argument, call);
        if (!value)
            return nullptr;
        if (!current || current->compare(*value) < 0)
            current = value;
    }
    return number(*current);
}

// Draws directly in [max(lower, 0), upper): the same distribution as drawing
// until a value is not below the lower bound, in constant time.
ZQExpressionPtr ZQFunctionEvaluator::fnRandom(const Call& call)
{
    // More than two arguments fail before any is evaluated.
    if (call.arguments.size() > 2) {
        ZQSetError(call.error, ZQErrorCode::InvalidArgumentCount, "random() may only have up to 2 arguments");
        return nullptr;
    }
    auto values = evaluateArguments(call);
    if (!values)
        return nullptr;
    // With no arguments, lower is the lowest int64 and becomes 0, and upper is 4,294,967,295, so
    // the result lies in [0, 4,294,967,294].
    const std::int64_t lower =
        values->empty() ? std::numeric_limits<std::int64_t>::min() : (*values)[0].integerValue();
    // The upper bound keeps only its low 32 bits, so an upper of 2^32 + 10 acts as 10.
    const std::uint64_t upper = values->size() == 2
                                    ? static_cast<std::uint64_t>((*values)[1].integerValue()) & 0xFFFFFFFFu
                                    : 4294967295u;
    // A negative lower bound is raised to 0: random(-5, 10) draws from 0 to 9.
    const std::uint64_t low = lower < 0 ? 0 : static_cast<std::uint64_t>(lower);
    // Equal bounds fail too, as in random(10, 10), since the range would be empty.
    if (low >= upper) {
        ZQSetError(call.error, ZQErrorCode::InvalidArgumentCount,
                   "random() lower bound must be less than its upper bound");
        return nullptr;
    }
    // draw gives an offset below upper − low: random(3, 10) is 3 plus a value from 0 to 6.
    return number(ZQNumber::fromInt64(static_cast<std::int64_t>(low + draw(upper - low))));
}

// --- logic and comparison -------------------------------------------------------

ZQExpressionPtr ZQFunctionEvaluator::fnLAnd(const Call& call)
{
    if (!checkArgumentCount(call, "l_and", 2))
        return nullptr;
    // Both operands are evaluated before combining, so a failing second operand fails the call
    // even when the first alone decides the result.
    auto a = evaluateArgument(call, 0);
    auto b = evaluateArgument(call, 1);
    if (!a || !b)
        return nullptr;
    return number(truth(a->boolValue() && b->boolValue()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnLOr(const Call& call)
{
    if (!checkArgumentCount(call, "l_or", 2))
        return nullptr;
    auto a = evaluateArgument(call, 0);
    auto b = evaluateArgument(call, 1);
    if (!a || !b)
        return nullptr;
    return number(truth(a->boolValue() || b->boolValue()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnLNot(const Call& call)
{
    return withOne(call, "l_not", [](const ZQNumber& a) { return truth(!a.boolValue()); });
}

ZQExpressionPtr ZQFunctionEvaluator::fnLEq(const Call& call)
{
    return withTwo(call, "l_eq", compared(std::equal_to<>()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnLNeq(const Call& call)
{
    return withTwo(call, "l_neq", compared(std::not_equal_to<>()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnLLt(const Call& call)
{
    return withTwo(call, "l_lt", compared(std::less<>()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnLGt(const Call& call)
{
    return withTwo(call, "l_gt", compared(std::greater<>()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnLLtoe(const Call& call)
{
    return withTwo(call, "l_ltoe", compared(std::less_equal<>()));
}

ZQExpressionPtr ZQFunctionEvaluator::fnLGtoe(const Call& call)
{
    return withTwo(call, "l_gtoe", compared(std::greater_equal<>()));
}

// --- trigonometry and constants -------------------------------------------------

ZQExpressionPtr ZQFunctionEvaluator::fnAngle(const Call& call)
{
    const std::string& name = call.node.function();
    // fnAngle is registered only under the angle table's names, so at() finds the row.
    const AngleFunction& f = angleFunctions().at(name);
    if (!checkArgumentCount(call, name.c_str(), 1))
        return nullptr;
    std::optional<ZQNumber> a;
    if (f.convertsArgument) {
        // In degrees mode the argument node is wrapped in dtor before evaluation, so the dtor
        // built-in computes the conversion.
        ZQExpressionPtr argument = wrapAngleArgument(call.arguments[0], call.error);
        if (!argument)
            return nullptr;
        a = evaluateNode(argument, call);
    } else {
        a = evaluateArgument(call, 0);
    }
    if (!a)
        return nullptr;
    // The double function is applied to the argument's double value.
    ZQExpressionPtr result = angleValue(f, *a);
    return f.convertsResult ? wrapAngleResult(std::move(result), call.error) : result;
}

ZQExpressionPtr ZQFunctionEvaluator::fnConstant(const Call& call)
{
    const std::string& name = call.node.function();
    if (!checkArgumentCount(call, name.c_str(), 0))
        return nullptr;
    // Constants take no arguments: pi() gives the double pi.
    return constantValue(constants().at(name));
}

ZQExpressionPtr ZQFunctionEvaluator::angleValue(const AngleFunction& f, const ZQNumber& argument) const
{
    return number(f.real(argument.doubleValue()));
}

ZQExpressionPtr ZQFunctionEvaluator::constantValue(const Constant& c) const
{
    return number(c.real);
}

template <class Kind> const std::unordered_map<std::string, Builtin>& ZQFunctionEvaluatorTable::arithmetic()
{
    using F = ZQFunctionEvaluator;
    // One static table per instantiation, so the double and decimal kinds each build theirs once.
    static const std::unordered_map<std::string, Builtin> table = {
        {"add", &F::fnAdd<Kind>},
        {"subtract", &F::fnSubtract<Kind>},
        {"multiply", &F::fnBinary<Kind, Kind::multiply>},
        {"divide", &F::fnBinary<Kind, Kind::divide>},
        {"mod", &F::fnBinary<Kind, Kind::mod>},
        {"negate", &F::fnUnary<Kind, Kind::negate>},
        {"factorial", &F::fnWithOne<Kind::factorial>},
        {"pow", &F::fnBinary<Kind, Kind::pow>},
        {"nthroot", &F::fnBinary<Kind, Kind::nthroot>},
        {"rshift", &F::fnWithTwo<Kind::shiftRight>},
        {"lshift", &F::fnWithTwo<Kind::shiftLeft>},
        {"average", &F::fnAverage<Kind>},
        {"sum", &F::fnSum<Kind>},
        {"median", &F::fnMedian<Kind>},
        {"stddev", &F::fnStddev<Kind>},
        {"sqrt", &F::fnUnary<Kind, Kind::sqrt>},
        {"ceil", &F::fnUnary<Kind, Kind::ceil>},
        {"abs", &F::fnUnary<Kind, Kind::abs>},
        {"floor", &F::fnUnary<Kind, Kind::floor>},
        {"percent", &F::fnPercent<Kind>},
        {"dtor", &F::fnDtor<Kind>},
        {"rtod", &F::fnRtod<Kind>},
    };
    return table;
}

const std::unordered_map<std::string, Builtin>& ZQFunctionEvaluatorTable::get()
{
    using F = ZQFunctionEvaluator;
    static const std::unordered_map<std::string, Builtin> table = [] {
        std::unordered_map<std::string, Builtin> t = {
            {"and", &F::fnAnd},      {"or", &F::fnOr},    {"not", &F::fnNot},    {"xor", &F::fnXor},
            {"count", &F::fnCount},  {"min", &F::fnMin},  {"max", &F::fnMax},    {"random", &F::fnRandom},
            {"log", &F::fnLog},      {"ln", &F::fnLn},    {"log2", &F::fnLog2},  {"exp", &F::fnExp},
            {"l_and", &F::fnLAnd},   {"l_or", &F::fnLOr}, {"l_not", &F::fnLNot}, {"l_eq", &F::fnLEq},
            {"l_neq", &F::fnLNeq},   {"l_lt", &F::fnLLt}, {"l_gt", &F::fnLGt},   {"l_ltoe", &F::fnLLtoe},
            {"l_gtoe", &F::fnLGtoe},
        };
        // The double instances of the arithmetic built-ins.
        const auto& arithmetic = ZQFunctionEvaluatorTable::arithmetic<ZQDoubleArithmetic>();
        // insert and emplace never replace an entry already present, so a name coming from more
        // than one source would keep the first handler added.
        t.insert(arithmetic.begin(), arithmetic.end());
        for (const auto& entry : angleFunctions())
            t.emplace(entry.first, &F::fnAngle);
        for (const auto& entry : constants())
            t.emplace(entry.first, &F::fnConstant);
        return t;
    }();
    return table;
}
