#pragma once

#include "calculator/ZQDecimal.h"
#include "calculator/ZQFunctionEvaluator.h"

// The built-in functions while high precision is on: 73 of them compute on
// 38-digit decimals (so 0.1 + 0.2 is exactly 0.3). The bitwise and logical
// operators, min, max and random stay those of the double evaluator, and
// log, ln, log2, exp and count answer as they do there.
class ZQPrecisionFunctionEvaluator : public ZQFunctionEvaluator
{
public:
    using ZQFunctionEvaluator::ZQFunctionEvaluator;

protected:
    Builtin lookup(const std::string& name) const override;
    ZQExpressionPtr angleValue(const AngleFunction& f, const ZQNumber& argument) const override;
    ZQExpressionPtr constantValue(const Constant& c) const override;

private:
    static ZQExpressionPtr decimal(const ZQDecimal& value) { return number(ZQNumber::fromDecimal(value)); }
};
