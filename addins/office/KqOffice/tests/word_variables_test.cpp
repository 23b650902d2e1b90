// The signing-rule parser and the reader of Word document variables, as tables of cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kqoffice/DocumentVariables.h"
#include "kqoffice/SigningRule.h"

namespace {

using qvt::kqoffice::ParseSigningRule;
using qvt::kqoffice::ReadDocumentVariables;
using qvt::kqoffice::SignatureRecord;
using qvt::kqoffice::SigningRule;
using qvt::kqoffice::wordMacroVarData;

// For a rule that is not usable, sections and dataVersion are never compared, so those cases leave
// them empty. A usable value must carry "id" as its second field, because the test expects that
// text for each of them.
struct RuleCase {
    const char* value;
    bool usable;
    std::vector<uint32_t> sections;
    const char* dataVersion;
};

class SigningRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SigningRuleTest, TakesTheRuleApart) {
    const RuleCase& c = GetParam();
    const std::optional<SigningRule> rule = ParseSigningRule(c.value);
    ASSERT_EQ(rule.has_value(), c.usable) << c.value;
    // Both sides agree that the rule is unusable, and there is nothing to take apart.
    if (!rule) return;
    EXPECT_EQ(rule->sections, c.sections) << c.value;
    EXPECT_EQ(rule->sectionId, "id") << c.value;
    EXPECT_EQ(rule->dataVersion, c.dataVersion) << c.value;
}

// Bars separate the fields and commas the tokens of the first one. In "phrase,1-3,5|id|x|v" the
// phrase is dropped, 1-3 opens into 1, 2, 3 and 5 follows. A rule is unusable without a listed
// section, with an empty id or with fewer than three fields. Single tokens are treated more
// mildly: in "2x,-1,0,7" the 2 is read from "2x", -1 and 0 are passed over and 7 is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SigningRuleTest,
    ::testing::Values(
        RuleCase{"phrase,1-3,5|id|x|v", true, {1, 2, 3, 5}, "v"},
        RuleCase{"phrase,##mark,2|id|x|v", true, {2}, "v"},
        // The first token is the phrase, even when it looks like a number.
        RuleCase{"1,2|id|x|v", true, {2}, "v"}, RuleCase{",1,2|id|x|v", true, {1, 2}, "v"},
        RuleCase{"phrase,0-2|id|x|v", false, {}, ""}, RuleCase{"phrase,1-3||x|v", false, {}, ""},
        RuleCase{"phrase,1-3|id", false, {}, ""}, RuleCase{"phrase,1-3", false, {}, ""},
        // A missing fourth field is the empty version; further fields are not read.
        RuleCase{"phrase,4|id|x", true, {4}, ""}, RuleCase{"phrase,4|id|x|v|w", true, {4}, "v"},
        RuleCase{"phrase,,3,,4,|id|x|v", true, {3, 4}, "v"},
        RuleCase{"phrase,2x,-1,0,7|id|x|v", true, {2, 7}, "v"},
        RuleCase{"phrase|id|x|v", false, {}, ""},
        // Section numbers are 16-bit; a range that runs backwards lists nothing.
        RuleCase{"phrase,1-70000|id|x|v", false, {}, ""},
        RuleCase{"phrase,65534-65535|id|x|v", true, {65534, 65535}, "v"},
        RuleCase{"phrase,5-3|id|x|v", false, {}, ""}));

// A variable list as the Word reader hands it out.
class Variables {
public:
    // Returns the object itself so that calls can be chained. In the case table the chain ends in
    // a reference to a temporary, which is copied into the case before the temporary goes.
    Variables& Add(std::u16string name, std::u16string value) {
        texts_.push_back(std::move(name));
        texts_.push_back(std::move(value));
        return *this;
    }
    // The list is built afresh for each call, not kept, because its entries point into texts_. A
    // later Add can move the strings, and a copied Variables would still point at the original's
    // text.
    SignatureRecord Read() {
        std::vector<wordMacroVarData> list;
        for (size_t i = 0; i < texts_.size(); i += 2) {
            // Lengths are counted in UTF-16 units, not bytes, and leave out the terminating zero.
            list.push_back(wordMacroVarData{static_cast<DWORD>(texts_[i].size()), texts_[i].data(),
                                            0, static_cast<DWORD>(texts_[i + 1].size()),
                                            texts_[i + 1].data()});
        }
        return ReadDocumentVariables(list.data(), list.size());
    }

private:
    // Names stand at even positions and their values right after them. Add appends both together,
    // which lets Read step by two.
    std::vector<std::u16string> texts_;
};

struct VariablesCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    Variables variables;
    SignatureRecord expected;
};

// Takes only the fields a case cares about; the rest default to what a document without such
// variables gives. The rule lists stay empty.
SignatureRecord Record(std::string container, std::string wholeDoc = {}, bool signed_ = false,
                       std::string version = {}, bool sections = false) {
    SignatureRecord record;
    record.containerText = std::move(container);
    record.wholeDocSignature = std::move(wholeDoc);
    record.wholeDocSigned = signed_;
    record.wholeDocVersion = std::move(version);
    record.sectionSignAllowed = sections;
    return record;
}

std::vector<VariablesCase> VariableCases() {
    // Half of a surrogate pair on its own, which has no valid conversion to UTF-8.
    const std::u16string unpaired(1, u'\xD800');
    std::vector<VariablesCase> cases;
    cases.push_back({"PiecesInListedOrder",
                     Variables().Add(u"KqQVTBlob1", u"QUJD").Add(u"KqQVTBlob2", u"REVG"),
                     Record("QUJDREVG")});
    // The number in the name does not sort the pieces: 2 is listed first, so its text comes first.
    cases.push_back({"PiecesListedTheOtherWay",
                     Variables().Add(u"KqQVTBlob2", u"REVG").Add(u"KqQVTBlob1", u"QUJD"),
                     Record("REVGQUJD")});
    // A name joins if it contains "KqQVTBlob" in exactly this case, unless it is exactly
    // "KqQVTBlobCount". So "a" and "b" are joined, while "2" and "c" are left out.
    cases.push_back({"CountNeverJoinsButContainingNamesDo",
                     Variables()
                         .Add(u"KqQVTBlobCount", u"2")
                         .Add(u"xKqQVTBlobCount", u"a")
                         .Add(u"KqQVTBlobCounts", u"b")
                         .Add(u"kqqvtblob3", u"c"),
                     Record("ab")});
    cases.push_back(
        {"FirstWholeDocumentSignatureWins",
         Variables().Add(u"KqWDocSignature", u"first").Add(u"KqWDocSignature", u"second"),
         Record("", "first", true)});
    cases.push_back(
        {"SectionSigningOnlyForExactlyOne",
         Variables().Add(u"ZAllowSectionSign", u"1 ").Add(u"ZAllowSectionSign", u"true"),
         Record("")});
    // The earlier "0" does not stand in the way of a later "1".
    cases.push_back({"SectionSigningAllowed",
                     Variables().Add(u"ZAllowSectionSign", u"0").Add(u"ZAllowSectionSign", u"1"),
                     Record("", "", false, "", true)});
    cases.push_back(
        {"LastWholeDocumentVersionWins",
         Variables().Add(u"WholeDocTBSDVersion", u"7.0").Add(u"WholeDocTBSDVersion", u"7.1"),
         Record("", "", false, "7.1")});
    // One bad unit empties the whole text: "QU" is not kept from the first piece, nor "7.0" from
    // the version. The second piece has a good value, but its name turns empty and matches
    // nothing. The signature still counts as present, so the signed mark is true beside an empty
    // signature.
    cases.push_back({"UnconvertibleValuesAreEmpty",
                     Variables()
                         .Add(u"KqQVTBlob1", u"QU" + unpaired)
                         .Add(u"KqQVTBlob2" + unpaired, u"QUJD")
                         .Add(u"KqWDocSignature", unpaired)
                         .Add(u"WholeDocTBSDVersion", u"7.0" + unpaired),
                     Record("", "", true, "")});
    return cases;
}

class DocumentVariablesTest : public ::testing::TestWithParam<VariablesCase> {};

TEST_P(DocumentVariablesTest, ReadsTheRecord) {
    // A copy, because Read is not const and the parameter is.
    VariablesCase c = GetParam();
    const SignatureRecord record = c.variables.Read();
    EXPECT_EQ(record.containerText, c.expected.containerText);
    EXPECT_EQ(record.wholeDocSignature, c.expected.wholeDocSignature);
    EXPECT_EQ(record.wholeDocSigned, c.expected.wholeDocSigned);
    EXPECT_EQ(record.wholeDocVersion, c.expected.wholeDocVersion);
    EXPECT_EQ(record.sectionSignAllowed, c.expected.sectionSignAllowed);
    // No case in the table holds a rule variable, so any name here would come from a variable
    // wrongly taken for one.
    EXPECT_TRUE(record.ruleNames.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentVariablesTest, ::testing::ValuesIn(VariableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test can share the name DocumentVariablesTest, since the table's runs are registered
// under "Cases/DocumentVariablesTest".
TEST(DocumentVariablesTest, RulesKeepTheirNamesAndValuesInReadingOrder) {
    const SignatureRecord record = Variables()
                                       .Add(u"NORPELRULE2", u"p,2|b|x|7.0")
                                       .Add(u"KqQVTBlob1", u"QUJD")
                                       .Add(u"NORPELRULE1", u"p,1|a|x|7.0")
                                       .Read();
    // Names and values are matched by position, so both lists must keep the same order. Rule 2
    // comes first because it was listed first, and the blob between the rules leaves no gap.
    EXPECT_EQ(record.ruleNames, (std::vector<std::string>{"NORPELRULE2", "NORPELRULE1"}));
    EXPECT_EQ(record.ruleValues, (std::vector<std::string>{"p,2|b|x|7.0", "p,1|a|x|7.0"}));
    EXPECT_EQ(record.containerText, "QUJD");
    // A null list gives an empty record even with a count of 3; the count must not lead to a read.
    EXPECT_EQ(ReadDocumentVariables(nullptr, 3).containerText, "");
}

}  // namespace
