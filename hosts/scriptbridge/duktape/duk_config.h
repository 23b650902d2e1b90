/* The configuration the suite compiles Debian's Duktape source with: Debian's own, and an
 * interrupt check between bytecode instructions that throws once a heap's deadline has
 * passed, so that no script runs past the time its host gives it (a loop that catches the
 * error is thrown again at the next check). */
#include QVT_DUKTAPE_SYSTEM_CONFIG

#undef DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) qvt_duktape_deadline_passed(udata)

/* True once the deadline a heap was made with (its udata) has passed; a heap made without
 * one never times out (deadline.cpp). */
#if defined(__cplusplus)
extern "C" {
#endif
int qvt_duktape_deadline_passed(void* udata);
#if defined(__cplusplus)
}
#endif
