import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.App 1.0

// The request helper: one answer per request, whatever its reply signals, and one end per run of
// attempts; against replies that misbehave on purpose and against the stand-in web service.
Item {
    id: top
    width: 100
    height: 100

    AppHarness { id: h }

    TestCase {
        name: "Request"
        when: windowShown

        property var held: []

        function init() { h.start(); tryVerify(function () { return App.live !== null }) }
        function cleanup() {
            for (var i = 0; i < held.length; ++i)
                webservice.releaseFault(held[i])
            held = []
            verify(webservice.clearFaults())
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            h.stop()
        }

        // A handle whose reply delivers whatever it is told to, also after it was ended (a
        // signal already on its way) and whatever its handlers return.
        function fakeHandle() {
            var f = { handlers: {}, ended: 0, reply: { status: 200, error: 0 } }
            f.connect = function (name, fn) {
                (f.handlers[name] = f.handlers[name] || []).push(fn)
                return f
            }
            f.disconnect = function () { f.ended += 1 }
            f.emit = function (name) {
                var list = f.handlers[name] || []
                for (var i = 0; i < list.length; ++i)
                    list[i](f.reply, f)
            }
            return f
        }

        function test_onceAnswersOnce_data() {
            return [
                { tag: "finished twice", signals: ["finished", "finished"], failed: false, ended: 0 },
                { tag: "error, then finished", signals: ["errorChanged", "finished"], failed: true, ended: 1 },
                { tag: "finished, then error", signals: ["finished", "errorChanged"], failed: false, ended: 1 },
                { tag: "error twice", signals: ["errorChanged", "errorChanged"], failed: true, ended: 2 },
                { tag: "error ignored, then finished", finishedOnly: true,
                  signals: ["errorChanged", "finished", "finished"], failed: false, ended: 0 }
            ]
        }
        function test_onceAnswersOnce(d) {
            var f = fakeHandle()
            var open = []
            var answers = []
            var back = Request.once(f, function (reply, failed) { answers.push({ reply: reply, failed: failed }) },
                                    { finishedOnly: d.finishedOnly, open: open })
            verify(back === f)
            compare(open.length, 1)
            for (var i = 0; i < d.signals.length; ++i)
                f.emit(d.signals[i])
            compare(answers.length, 1)
            compare(answers[0].failed, d.failed)
            verify(answers[0].reply === f.reply)
            compare(f.ended, d.ended)
            // Answered: no longer among the page's open requests.
            compare(open.length, 0)
        }

        function test_endAllEndsTheUnanswered() {
            var a = fakeHandle(), b = fakeHandle()
            var open = []
            var answers = 0
            Request.once(a, function () { answers += 1 }, { open: open })
            Request.once(b, function () { answers += 1 }, { open: open })
            a.emit("finished")
            Request.endAll(open)
            compare(open.length, 0)
            compare(a.ended, 0)
            compare(b.ended, 1)
            compare(answers, 1)
        }

        // A real reply that reports its error status and then finishes.
        function test_realReplyErrorsAndFinishes() {
            var answers = []
            Request.once(App.httpRequest("get", "/user", App.makeAuthHeader()), function (reply, failed) {
                answers.push({ failed: failed, status: reply.status })
            })
            tryVerify(function () { return answers.length > 0 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(answers.length, 1)
            compare(answers[0], { failed: true, status: 401 })
        }

        // The service holds the request past the caller's time limit.
        function test_timeout() {
            held = [webservice.addFault({ method: "PUT", path: "/captchas", hold: true, times: 1, status: 200 })]
            var answers = []
            Request.once(App.httpRequest("put", "/captchas", App.makeAuthHeader(), { json: {} }, 1000),
                         function (reply, failed) { answers.push({ failed: failed, error: reply.error }) })
            tryVerify(function () { return answers.length > 0 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(answers.length, 1)
            compare(answers[0].failed, true)
            compare(answers[0].error, NetworkReply.TimeoutError)
        }

        // outcomes: what each attempt reports, in order; missing: an attempt that never runs.
        function test_retry_data() {
            return [
                { tag: "first succeeds", attempts: 3, outcomes: [true], runs: 1, ok: true, value: 1 },
                { tag: "success on the last attempt", attempts: 3, outcomes: [false, false, true], runs: 3,
                  ok: true, value: 3 },
                { tag: "retries exhausted", attempts: 3, outcomes: [false, false, false], runs: 3, ok: false,
                  value: 3 },
                { tag: "a single attempt", attempts: 1, outcomes: [false], runs: 1, ok: false, value: 1 }
            ]
        }
        function test_retry(d) {
            var runs = []
            var reports = []
            var ends = []
            Request.retry(d.attempts, function (report, n) {
                runs.push(n)
                reports.push(report)
                report(d.outcomes[n - 1], n)
            }, function (ok, value) { ends.push({ ok: ok, value: value }) })
            compare(runs.length, d.runs)
            compare(ends.length, 1)
            compare(ends[0], { ok: d.ok, value: d.value })
            // Late reports, of the last attempt and of an earlier one, change nothing.
            reports[reports.length - 1](true, 99)
            reports[0](true, 98)
            compare(runs.length, d.runs)
            compare(ends.length, 1)
        }

        // A failed attempt that reports twice starts one next attempt, not two.
        function test_retryCountsAnAttemptOnce() {
            var runs = 0
            var ends = []
            var first = null
            Request.retry(3, function (report, n) {
                runs += 1
                if (n === 1) {
                    first = report
                    report(false)
                    report(false)
                } else if (n === 2) {
                    first(false)
                    report(true, "second")
                }
            }, function (ok, value) { ends.push([ok, value]) })
            compare(runs, 2)
            compare(ends, [[true, "second"]])
        }

        // Requests through the service: two answered with an error, the third attempt succeeds.
        function test_retryOverRequests() {
            verify(webservice.addFault({ method: "PUT", path: "/captchas", status: 503, times: 2 }) > 0)
            var from = h.logLength()
            var ends = []
            Request.retry(3, function (report) {
                Request.once(App.httpRequest("put", "/captchas", App.makeAuthHeader(), { json: {} }),
                             function (reply, failed) { report(!failed && reply.status === 200, reply.status) })
            }, function (ok, status) { ends.push([ok, status]) })
            tryVerify(function () { return ends.length > 0 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(ends, [[true, 200]])
            compare(h.requests(from), ["PUT /captchas", "PUT /captchas", "PUT /captchas"])
        }
    }
}
