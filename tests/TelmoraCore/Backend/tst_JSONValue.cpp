/*
 * Pins down how JSONValue reads, writes and compares JSON. Decoding keeps integers, fractional
 * numbers and booleans as separate kinds, and equality respects that separation, so the tables can
 * state the exact kind they expect. Text that is not exactly one JSON value is refused with
 * TelmoraError::decoding(), and a number that JSON cannot express is refused on encoding with
 * JSONEncodingError. The last table covers doubleValue(), which also reads numeric text but is
 * strict about its form.
 */
#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QtTest>

#include <limits>

// Needed for JSONValue to serve as a column type in the data tables.
Q_DECLARE_METATYPE(JSONValue)

class JSONValueTest : public QObject {
    Q_OBJECT
private slots:
    void decode_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<JSONValue>("expected");
        QTest::newRow("true is a bool, not an integer") << QByteArray("true") << JSONValue::boolean(true);
        QTest::newRow("false") << QByteArray("false") << JSONValue::boolean(false);
        QTest::newRow("whole number is an integer") << QByteArray("7") << JSONValue::integer(7);
        QTest::newRow("fraction is a number") << QByteArray("7.5") << JSONValue::number(7.5);
        QTest::newRow("string of a digit") << QByteArray("\"7\"") << JSONValue::string("7");
        QTest::newRow("null") << QByteArray("null") << JSONValue::null();
        QTest::newRow("empty object") << QByteArray("{}") << JSONValue::object();
        QTest::newRow("empty array") << QByteArray("[]") << JSONValue::array();
        // A double has 53 bits of precision and cannot hold this value, so it would come back as
        // 9223372036854775808, which no longer fits a qint64.
        QTest::newRow("largest 64-bit integer kept exactly")
            << QByteArray("9223372036854775807") << JSONValue::integer(std::numeric_limits<qint64>::max());
        // This is 2^53 + 1, the first whole number a double cannot represent; read through one it
        // would end in 992.
        QTest::newRow("beyond 53 bits kept exactly")
            << QByteArray("9007199254740993") << JSONValue::integer(9007199254740993LL);
        QTest::newRow("negative integer") << QByteArray("-42") << JSONValue::integer(-42);
        // The largest qint64 is about 9.2e18, so 1e30 has to become a number although it is whole.
        QTest::newRow("beyond 64 bits is a number") << QByteArray("1e30") << JSONValue::number(1e30);
        QTest::newRow("nested") << QByteArray("{\"a\":[1,2.5,\"x\",null,{\"b\":false}]}")
                                << JSONValue::object(
                                       {{"a", JSONValue::array(
                                                  {JSONValue::integer(1), JSONValue::number(2.5),
                                                   JSONValue::string("x"), JSONValue::null(),
                                                   JSONValue::object({{"b", JSONValue::boolean(false)}})})}});
        QTest::newRow("surrounding white space") << QByteArray(" 3 ") << JSONValue::integer(3);
    }
    void decode() {
        QFETCH(QByteArray, json);
        QFETCH(JSONValue, expected);
        const JSONValue value = JSONValue::decode(json);
        // The kind is compared on its own first, so a value read as the wrong kind fails here and
        // not in the general comparison below.
        QCOMPARE(value.kind(), expected.kind());
        QVERIFY(value == expected);
    }

    void decodeRefusesWithDecodingError_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray("");
        // Inside brackets this would be a valid array, but as a document it is two values and must
        // not be accepted.
        QTest::newRow("two values") << QByteArray("1, 2");
        QTest::newRow("broken object") << QByteArray("{\"a\":");
        QTest::newRow("bare word") << QByteArray("hello");
        QTest::newRow("trailing bracket") << QByteArray("1]");
    }
    // QFAIL is reached only if decode() returns. An exception of another type is not caught here
    // and fails the test as well.
    void decodeRefusesWithDecodingError() {
        QFETCH(QByteArray, json);
        try {
            JSONValue::decode(json);
            QFAIL("decoded");
        } catch (const TelmoraError& error) {
            QVERIFY(error == TelmoraError::decoding());
        }
    }

    void encode_data() {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<QByteArray>("expected");
        // The quote inside the text must be escaped, so the expected bytes are "a\"b" with the
        // outer quotes included.
        QTest::newRow("string") << JSONValue::string("a\"b") << QByteArray("\"a\\\"b\"");
        QTest::newRow("empty string stays") << JSONValue::string("") << QByteArray("\"\"");
        QTest::newRow("untrimmed") << JSONValue::string(" x ") << QByteArray("\" x \"");
        // The same 2^53 + 1 as in the decoding table: writing must not pass through a double
        // either.
        QTest::newRow("integer") << JSONValue::integer(9007199254740993LL) << QByteArray("9007199254740993");
        QTest::newRow("number") << JSONValue::number(12.5) << QByteArray("12.5");
        QTest::newRow("bool") << JSONValue::boolean(true) << QByteArray("true");
        QTest::newRow("null") << JSONValue::null() << QByteArray("null");
        QTest::newRow("empty object") << JSONValue::object() << QByteArray("{}");
        // Checks three things: no blanks between the parts, 0.1 written in its short form, and an
        // empty array kept, not dropped.
        QTest::newRow("compact object")
            << JSONValue::object({{"p_amount", JSONValue::number(0.1)}, {"p_lines", JSONValue::array()}})
            << QByteArray("{\"p_amount\":0.1,\"p_lines\":[]}");
    }
    void encode() {
        QFETCH(JSONValue, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(value.encoded(), expected);
    }

    // A slash may be written plainly or escaped in JSON. Whichever encoded() chooses, decoding has
    // to give back the same text.
    void roundTrip() {
        const JSONValue value = JSONValue::object({{"path", JSONValue::array({JSONValue::string("a/b")})}});
        QVERIFY(JSONValue::decode(value.encoded()) == value);
    }

    void nonFiniteNumberRefusesToEncode_data() {
        QTest::addColumn<double>("number");
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    }
    void nonFiniteNumberRefusesToEncode() {
        QFETCH(double, number);
        // Deep inside the body too: Qt alone would write null and the request would go out.
        const JSONValue body = JSONValue::object(
            {{"lines", JSONValue::array({JSONValue::object({{"debit", JSONValue::number(number)}})})}});
        // The bad number sits inside an object, in an array, in the outer object, so encoding has
        // to look through every level before it returns any bytes.
        QVERIFY_THROWS_EXCEPTION(JSONEncodingError, body.encoded());
    }

    void equality() {
        // Values of different kinds are unequal even when they stand for the same number, so a
        // test or caller must pick the kind that decoding yields: 1 is an integer, not a number.
        QVERIFY(!(JSONValue::integer(1) == JSONValue::number(1.0)));
        QVERIFY(!(JSONValue::string("1") == JSONValue::integer(1)));
        const JSONValue nan = JSONValue::number(std::numeric_limits<double>::quiet_NaN());
        // NaN follows the floating-point rule, so a value holding it is not even equal to itself.
        QVERIFY(!(nan == nan));
        // The two objects get the same entries in opposite order and must still be equal. For the
        // arrays further down, order counts.
        JSONValue::Object first;
        first.insert("b", JSONValue::integer(2));
        first.insert("a", JSONValue::integer(1));
        JSONValue::Object second;
        second.insert("a", JSONValue::integer(1));
        second.insert("b", JSONValue::integer(2));
        QVERIFY(JSONValue::object(first) == JSONValue::object(second));
        QVERIFY(!(JSONValue::array({JSONValue::integer(1), JSONValue::integer(2)}) ==
                  JSONValue::array({JSONValue::integer(2), JSONValue::integer(1)})));
        // Composed and decomposed å are the same text, as values and as keys.
        QVERIFY(JSONValue::string(QString::fromUtf8("\u00E5")) ==
                JSONValue::string(QString::fromUtf8("a\u030A")));
        QVERIFY(JSONValue::object({{QString::fromUtf8("\u00E5r"), JSONValue::null()}}) ==
                JSONValue::object({{QString::fromUtf8("a\u030Ar"), JSONValue::null()}}));
        QVERIFY(JSONValue::null() == JSONValue::null());
    }

    // In rows where present is false, expected is only a filler and is not compared.
    void doubleValue_data() {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("expected");
        QTest::newRow("numeric text") << JSONValue::string("12.5") << true << 12.5;
        // Blanks around the digits are refused, not trimmed, and so is the decimal comma below:
        // text must be a plain number from end to end.
        QTest::newRow("leading blank") << JSONValue::string(" 12.5") << false << 0.0;
        QTest::newRow("trailing blank") << JSONValue::string("12.5 ") << false << 0.0;
        QTest::newRow("decimal comma") << JSONValue::string("12,5") << false << 0.0;
        QTest::newRow("empty text") << JSONValue::string("") << false << 0.0;
        // Exponent form is accepted in text: -1.5 times 10^2 gives -150.
        QTest::newRow("negative exponent text") << JSONValue::string("-1.5e2") << true << -150.0;
        QTest::newRow("integer") << JSONValue::integer(3) << true << 3.0;
        QTest::newRow("number") << JSONValue::number(0.25) << true << 0.25;
        // A boolean is not a number here: true gives no value, not 1.
        QTest::newRow("bool") << JSONValue::boolean(true) << false << 0.0;
        QTest::newRow("null") << JSONValue::null() << false << 0.0;
        QTest::newRow("array") << JSONValue::array() << false << 0.0;
    }
    void doubleValue() {
        QFETCH(JSONValue, value);
        QFETCH(bool, present);
        QFETCH(double, expected);
        const auto number = value.doubleValue();
        QCOMPARE(number.has_value(), present);
        // The optional may be read only when it holds a value, so the comparison is skipped for
        // the rows that expect none.
        if (present)
            QCOMPARE(*number, expected);
    }
};

QTEST_GUILESS_MAIN(JSONValueTest)
#include "tst_JSONValue.moc"
