// Child lists: the cursor, insertion and removal rules, as tables of cases.
#include <map>

#include "QvtffFixture.h"

namespace qvtff_test {
namespace {

// One step over a data object that starts with the datums A, B, C (named by type text).
//   "E"      enumerate from the start          -> the child handed out ("" for none)
//   "E>"     enumerate on from the last child handed out
//   "E>X"    enumerate on, naming X as the previous child
//   "B:XY"   add new datums X, Y before the last child handed out; "B0:XY" without a current
//   "A:XY"   add after; "A0:XY" without a current
//   "BX:YZ"  add before, naming X as the current child
//   "R:X"    remove X                           -> the next child handed out
//   "M:X"    add X (a member handle) after the end; "M:Z,X" a new Z, then member X
struct Step {
    std::string op;
    HRESULT hr;
    std::string result;
};

struct CursorCase {
    const char* name;
    std::vector<Step> steps;
    std::string order;  // the datums afterwards
};

const std::vector<CursorCase> kCursorCases = {
    {"walk_to_the_end",
     {{"E", S_OK, "A"},
      {"E>", S_OK, "B"},
      {"E>", S_OK, "C"},
      {"E>", S_OK, ""},
      {"E>C", QVT_E_INVALID_PREVIOUS, ""}},
     "ABC"},
    {"previous_not_the_last_one",
     {{"E", S_OK, "A"}, {"E>", S_OK, "B"}, {"E>A", QVT_E_INVALID_PREVIOUS, ""}, {"E>B", S_OK, "C"}},
     "ABC"},
    {"before_current_in_order",
     {{"E", S_OK, "A"}, {"E>", S_OK, "B"}, {"B:XY", S_OK, ""}, {"E>B", S_OK, "C"}},
     "AXYBC"},
    {"before_head_current", {{"E", S_OK, "A"}, {"B:X", S_OK, ""}, {"E>A", S_OK, "B"}}, "XABC"},
    {"after_current_keeps_cursor",
     {{"E", S_OK, "A"}, {"A:XY", S_OK, ""}, {"E>A", S_OK, "X"}},
     "AXYBC"},
    {"without_current_head_and_end", {{"B0:X", S_OK, ""}, {"A0:Y", S_OK, ""}}, "XABCY"},
    {"current_must_be_the_cursor",
     {{"E", S_OK, "A"}, {"E>", S_OK, "B"}, {"BA:X", QVT_E_UNEXPECTED_CHILD, ""}},
     "ABC"},
    {"remove_elsewhere_keeps_cursor",
     {{"E", S_OK, "A"}, {"E>", S_OK, "B"}, {"R:A", S_OK, "B"}, {"E>B", S_OK, "C"}},
     "BC"},
    {"remove_at_cursor_moves_on",
     {{"E", S_OK, "A"}, {"E>", S_OK, "B"}, {"R:B", S_OK, "C"}, {"E>C", S_OK, ""}},
     "AC"},
    {"remove_last_gives_none",
     {{"E", S_OK, "A"}, {"E>", S_OK, "B"}, {"E>", S_OK, "C"}, {"R:C", S_OK, ""}},
     "AB"},
    {"member_cannot_be_added",
     {{"E", S_OK, "A"}, {"M:A", QVT_E_ALREADY_MEMBER, ""}, {"M:Z,A", QVT_E_ALREADY_MEMBER, ""}},
     "ABC"},
};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class CursorTest : public QvtffTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorTest, Rules) {
    const QVT_HANDLE data = Create(QVTOBJ_DATA);
    for (const char* label : {"A", "B", "C"}) {
        const QVT_HANDLE d = Datum(label);
        ASSERT_EQ(AddAfter(data, QVTDATA_DATUM, 0, {d}), S_OK);
        ASSERT_EQ(ff_->ReleaseQVTObject(d), S_OK);
    }
    std::map<std::string, QVT_HANDLE> held;  // children handed out, by label
    std::string last;
    auto newDatums = [&](const std::string& labels) {
        std::vector<QVT_HANDLE> made;
        for (char c : labels) made.push_back(Datum(std::string(1, c)));
        return made;
    };
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(step.op);
        const std::string& op = step.op;
        std::string got;
        HRESULT hr = S_OK;
        if (op[0] == 'E') {
            const std::string prev = op == "E>" ? last : op.substr(std::min<size_t>(op.size(), 2));
            QVT_HANDLE child = 0;
            hr = Next(data, QVTDATA_DATUM, op == "E" ? 0 : held[prev], child);
            if (hr == S_OK && child != 0) {
                got = Label(child);
                held[got] = child;
                last = got;
            }
        } else if (op[0] == 'B' || op[0] == 'A') {
            const size_t colon = op.find(':');
            const std::string current = op.substr(1, colon - 1);
            const QVT_HANDLE currentHandle =
                current == "0" ? 0 : held[current.empty() ? last : current];
            std::vector<QVT_HANDLE> made = newDatums(op.substr(colon + 1));
            hr = op[0] == 'B' ? AddBefore(data, QVTDATA_DATUM, currentHandle, made)
                              : AddAfter(data, QVTDATA_DATUM, currentHandle, made);
            for (QVT_HANDLE h : made) ff_->ReleaseQVTObject(h);
        } else if (op[0] == 'R') {
            QVT_HANDLE next = 0;
            const std::string label = op.substr(2);
            hr = ff_->RemoveQVTObject(data, held[label], &next);
            if (hr == S_OK) {
                held.erase(label);
                if (next != 0) {
                    got = Label(next);
                    held[got] = next;
                }
            }
        } else if (op[0] == 'M') {
            const std::string args = op.substr(2);
            std::vector<QVT_HANDLE> children;
            QVT_HANDLE fresh = 0;
            if (args.size() > 1) children.push_back(fresh = Datum(args.substr(0, 1)));
            children.push_back(held[args.substr(args.size() - 1)]);
            hr = AddAfter(data, QVTDATA_DATUM, 0, children);
            if (fresh != 0) {
                // Nothing changed: the new datum still owns its value.
                EXPECT_EQ(Encode(fresh, QVTOBJ_DATUM).empty(), false);
                ff_->ReleaseQVTObject(fresh);
            }
        }
        EXPECT_EQ(hr, step.hr);
        EXPECT_EQ(got, step.result);
    }
    EXPECT_EQ(Order(data), GetParam().order);
    EXPECT_EQ(ff_->ReleaseQVTObject(data), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Datums, CursorTest, ::testing::ValuesIn(kCursorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The answers of each kind of parent: empty lists, selectors it does not serve, removal of
// children it has no list for.
struct ListCase {
    const char* name;
    DWORD parentKind;
    char op;         // 'E' enumerate, 'A' add after, 'B' add before, 'R' remove
    DWORD selector;  // or, for removal, the child's kind
    HRESULT hr;
};

const std::vector<ListCase> kListCases = {
    {"file_certs_empty", QVTOBJ_FILE, 'E', QVTFILE_CERT, QVT_E_VALUE_NOT_SET},
    {"file_statuses_empty", QVTOBJ_FILE, 'E', QVTFILE_CERT_STATUS, QVT_E_VALUE_NOT_SET},
    {"data_empty", QVTOBJ_DATA, 'E', QVTDATA_DATUM, S_OK},
    {"oplist_operations_empty", QVTOBJ_OPERATION_LIST, 'E', QVTOPLIST_OPERATIONS, S_OK},
    {"oplist_typed_empty", QVTOBJ_OPERATION_LIST, 'E', QVTOPLIST_OP_SIGNATURE, S_OK},
    {"datum_oplists_empty", QVTOBJ_DATUM, 'E', QVTDATUM_OPLISTS, QVT_E_VALUE_NOT_SET},
    {"signature_attrs_empty", QVTOBJ_SIGNATURE, 'E', QVTSIGNATURE_UNAUTH_ATTRS,
     QVT_E_VALUE_NOT_SET},
    {"tbs_app_attrs_not_enumerated", QVTOBJ_TBS_VALUE, 'E', QVT_APP_AUTH_ATTRS,
     QVT_E_INVALID_OBJECT_TYPE},
    {"unknown_selector", QVTOBJ_FILE, 'E', 0x999, QVT_E_INVALID_OBJECT_TYPE},
    {"kind_without_children", QVTOBJ_OPERATION, 'E', QVTOPLIST_OPERATIONS, QVT_E_UNEXPECTED_OBJECT},
    {"file_certs_not_appended", QVTOBJ_FILE, 'A', QVTFILE_CERT, QVT_E_INVALID_OBJECT_TYPE},
    {"datum_app_attrs_not_appended", QVTOBJ_DATUM, 'A', QVT_APP_AUTH_ATTRS,
     QVT_E_INVALID_CHILD_TYPE},
    {"data_foreign_selector", QVTOBJ_DATA, 'B', QVTDATUM_OPLISTS, QVT_E_INVALID_CHILD_TYPE},
    {"tbs_foreign_selector", QVTOBJ_TBS_VALUE, 'B', QVTSIGNATURE_AUTH_ATTRS,
     QVT_E_INVALID_OBJECT_TYPE},
    {"typed_operations_not_added", QVTOBJ_OPERATION_LIST, 'B', QVTOPLIST_OP_SIGNATURE,
     QVT_E_INVALID_CHILD_TYPE},
    {"file_removes_no_datum", QVTOBJ_FILE, 'R', QVTOBJ_DATUM, QVT_E_INVALID_CHILD_TYPE},
    {"signature_removes_no_datum", QVTOBJ_SIGNATURE, 'R', QVTOBJ_DATUM, QVT_E_INVALID_OBJECT_TYPE},
    {"file_removes_no_app_attr", QVTOBJ_FILE, 'R', QVTOBJ_APP_AUTH_ATTR, QVT_E_INVALID_CHILD_TYPE},
    {"removing_a_stranger", QVTOBJ_DATA, 'R', QVTOBJ_DATUM, QVT_E_UNEXPECTED_OBJECT},
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListRuleTest : public QvtffTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListRuleTest, Answers) {
    const ListCase& c = GetParam();
    const QVT_HANDLE parent = Create(c.parentKind);
    QVT_HANDLE out = 0xFFFF;
    if (c.op == 'E') {
        EXPECT_EQ(Next(parent, c.selector, 0, out), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(out, 0u);
        }
    } else if (c.op == 'R') {
        const QVT_HANDLE child = Create(c.selector);
        EXPECT_EQ(ff_->RemoveQVTObject(parent, child, &out), c.hr);
    } else {
        const QVT_HANDLE child = Create(QVTOBJ_DATUM);
        EXPECT_EQ(c.op == 'A' ? AddAfter(parent, c.selector, 0, {child})
                              : AddBefore(parent, c.selector, 0, {child}),
                  c.hr);
    }
}

INSTANTIATE_TEST_SUITE_P(Parents, ListRuleTest, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Operations are matched by type; a mismatch on an operation list is "child not expected".
TEST_F(QvtffTest, OperationsByTypeAndTheirMismatchCode) {
    const QVT_HANDLE list = Create(QVTOBJ_OPERATION_LIST);
    const Bytes value = {0x30, 0x03, 0x02, 0x01, 0x05};
    for (DWORD type : {QVTOPLIST_OP_SIGNATURE, QVTOPLIST_OP_TIMESTAMP, QVTOPLIST_OP_SIGNATURE}) {
        const QVT_HANDLE op = Create(QVTOBJ_OPERATION);
        ASSERT_EQ(Set(op, type, value), S_OK);
        ASSERT_EQ(AddAfter(list, QVTOPLIST_OPERATIONS, 0, {op}), S_OK);
        ASSERT_EQ(ff_->ReleaseQVTObject(op), S_OK);
    }
    int signatures = 0;
    QVT_HANDLE op = 0;
    ASSERT_EQ(Next(list, QVTOPLIST_OP_SIGNATURE, 0, op), S_OK);
    QVT_HANDLE first = op;
    while (op != 0) {
        DWORD type = QVTOP_VALUE;
        Bytes out;
        ASSERT_EQ(Get(op, type, out), S_OK);
        EXPECT_EQ(type, QVTOPLIST_OP_SIGNATURE);
        ++signatures;
        QVT_HANDLE next = 0;
        ASSERT_EQ(Next(list, QVTOPLIST_OP_SIGNATURE, op, next, op != first), S_OK);
        op = next;
    }
    EXPECT_EQ(signatures, 2);
    EXPECT_EQ(Next(list, QVTOPLIST_OPERATIONS, first, op), QVT_E_UNEXPECTED_CHILD);
    ff_->ReleaseQVTObject(first);
    EXPECT_EQ(ff_->ReleaseQVTObject(list), S_OK);
}

// A datum cannot be put into a list that lies inside it, directly or far below it: the
// check reaches every level.
TEST_F(QvtffTest, AValueCannotContainItself) {
    for (int levels : {1, 140}) {
        SCOPED_TRACE(levels);
        const QVT_HANDLE top = Datum("T");
        QVT_HANDLE datum = top;
        QVT_HANDLE nested = 0;
        for (int level = 0; level < levels; ++level) {
            if (level != 0) {
                datum = Datum("D");
                ASSERT_EQ(AddAfter(nested, QVTDATA_DATUM, 0, {datum}), S_OK);
            }
            nested = Create(QVTOBJ_DATA);
            ASSERT_EQ(SetHandle(datum, QVTDATUM_VALUE_DATA, nested), S_OK);
        }
        EXPECT_EQ(AddAfter(nested, QVTDATA_DATUM, 0, {top}), QVT_E_ALREADY_MEMBER);
        const QVT_HANDLE file = Create(QVTOBJ_FILE);
        const QVT_HANDLE data = Create(QVTOBJ_DATA);
        ASSERT_EQ(AddAfter(data, QVTDATA_DATUM, 0, {top}), S_OK);
        ASSERT_EQ(SetHandle(file, QVTFILE_DATA, data), S_OK);
        EXPECT_EQ(SetHandle(datum, QVTDATUM_VALUE_QVTFILE, file), QVT_E_ALREADY_MEMBER);
        // The data handle now names the file's data; an empty data object cannot be set.
        const QVT_HANDLE empty = Create(QVTOBJ_DATA);
        EXPECT_EQ(SetHandle(file, QVTFILE_DATA, empty), QVT_E_EMPTY_DATA);
        EXPECT_EQ(Order(data), "T");
        EXPECT_EQ(ff_->ReleaseQVTObject(file), S_OK);
    }
}

}  // namespace
}  // namespace qvtff_test
