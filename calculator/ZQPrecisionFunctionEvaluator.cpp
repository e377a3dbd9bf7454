/*
 * Swaps the double evaluator's built-ins for decimal ones. lookup asks the decimal arithmetic
 * table first and falls back to the base class only for names it lacks. Angle functions and
 * constants are computed on decimal values and wrapped as number expressions.
 */
#include "calculator/ZQPrecisionFunctionEvaluator.h"

#include "calculator/ZQArithmetic.h"

ZQFunctionEvaluator::Builtin ZQPrecisionFunctionEvaluator::lookup(const std::string& name) const
{
    if (Builtin builtin = arithmeticBuiltin<ZQDecimalArithmetic>(name))
        return builtin;
    return ZQFunctionEvaluator::lookup(name);
}

ZQExpressionPtr ZQPrecisionFunctionEvaluator::angleValue(const AngleFunction& f,
                                                         const ZQNumber& argument) const
{
    return decimal(f.decimal(argument.decimalValue()));
}

ZQExpressionPtr ZQPrecisionFunctionEvaluator::constantValue(const Constant& c) const
{
    return decimal(c.decimal());
}

std::unique_ptr<ZQFunctionEvaluator> ZQMakePrecisionFunctionEvaluator(ZQMathEvaluator& evaluator)
{
    return std::make_unique<ZQPrecisionFunctionEvaluator>(evaluator);
}
