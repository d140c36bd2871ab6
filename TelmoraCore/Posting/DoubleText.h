#pragma once

#include <QString>

// Numbers written into texts that other code matches or keys on (engine messages, preview line
// identities, rate keys) use one fixed form: the shortest decimal that reads back to the same
// double, always with a fractional part ("200.0", "200.01", "0.25"), switching to exponent form
// for magnitudes below 1e-4 or above 2^53 ("1e-05", "1.5e+17"). It never depends on the locale.
namespace DoubleText {

QString shortest(double value);

// Whole numbers below 1e21 in magnitude as plain integer digits ("1500", "-3", "0" for -0.0);
// every other value as shortest(). Used for amounts in Swedish messages and editor fields.
QString amount(double value);

} // namespace DoubleText
