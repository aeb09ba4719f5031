.pragma library
// The one rule for answering a request and for trying it again. A reply may report an error and
// then finish, and an ended reply may still deliver a signal that was already on its way: each
// request gets exactly one answer, and a run of attempts ends exactly once.

// The handle of one reply (what App.httpRequest returns): connect(signal, f) runs
// f(reply, handle) at each of the reply's signals until f returns true; disconnect() ends the
// request, after which no handler runs.
function handle(reply) {
    var h = { reply: reply, live: true }
    var relays = []
    h.connect = function (name, f) {
        var entry = { f: f }
        var relay = function () {
            if (!h.live || !entry.f)
                return
            if (entry.f(h.reply, h))
                entry.f = null
        }
        if (reply && reply[name] && typeof reply[name].connect === "function") {
            reply[name].connect(relay)
            relays.push({ name: name, relay: relay })
        } else {
            console.warn("httpRequest: the reply has no signal " + name)
        }
        return h
    }
    h.disconnect = function () {
        if (!h.live)
            return
        h.live = false
        var r = h.reply
        h.reply = null
        if (!r)
            return
        for (var i = 0; i < relays.length; ++i) {
            try { r[relays[i].name].disconnect(relays[i].relay) } catch (e) {}
        }
        r.disconnect()
    }
    return h
}

// f made to run once: every call after the first does nothing.
function onlyOnce(f) {
    var ran = false
    return function () {
        if (ran)
            return undefined
        ran = true
        return f.apply(null, arguments)
    }
}

// Answers the request of handle h once with answer(reply, failed):
//   - at its first errorChanged, failed true; the request is ended there, so nothing of this reply
//     follows;
//   - else at its finished, failed false: the reply carries its status, also an error status.
// options.finishedOnly: an error is no answer of its own; the finished that follows it is.
// options.open: a page's list of open requests; h stays in it until it is answered (endAll ends
// the rest when the page goes).
// Returns h.
function once(h, answer, options) {
    var o = options || {}
    if (o.open)
        o.open.push(h)
    var settle = onlyOnce(function (reply, failed) {
        if (o.open) {
            var at = o.open.indexOf(h)
            if (at >= 0)
                o.open.splice(at, 1)
        }
        answer(reply, failed)
    })
    if (!o.finishedOnly) {
        h.connect("errorChanged", function (reply, hd) {
            hd.disconnect()
            settle(reply, true)
            return true
        })
    }
    h.connect("finished", function (reply) {
        settle(reply, false)
        return true
    })
    return h
}

// Ends every request still in open (see once): no answer of theirs comes any more.
function endAll(open) {
    var list = open.splice(0, open.length)
    for (var i = 0; i < list.length; ++i)
        list[i].disconnect()
}

// Runs attempt(report, n) for n = 1, 2, ... up to `attempts` times, each at once after the
// failure of the one before. An attempt ends by calling report(ok, value); the first ok, or the
// failure of the last attempt, goes to done(ok, value) exactly once. A second report of an
// attempt, and a report after the end, count for nothing.
function retry(attempts, attempt, done) {
    var tries = 0
    var over = false
    var run = function () {
        tries += 1
        var n = tries
        var reported = false
        attempt(function (ok, value) {
            if (over || reported || n !== tries)
                return
            reported = true
            if (ok || tries >= attempts) {
                over = true
                done(!!ok, value)
            } else {
                run()
            }
        }, n)
    }
    run()
}
