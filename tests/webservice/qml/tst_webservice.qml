import QtQuick 2.15
import QtTest 1.15

// The QML side of the fixture: requests to the service's address, scripted faults and the log.
TestCase {
    name: "WebServiceFromQml"

    function request(method, path, body, headers) {
        var xhr = new XMLHttpRequest()
        var done = { finished: false, status: 0, text: "" }
        xhr.onreadystatechange = function() {
            if (xhr.readyState === XMLHttpRequest.DONE) {
                done.status = xhr.status
                done.text = xhr.responseText
                done.finished = true
            }
        }
        xhr.open(method, webservice.url + path)
        for (var k in headers)
            xhr.setRequestHeader(k, headers[k])
        xhr.send(body === undefined ? "" : JSON.stringify(body))
        tryVerify(function() { return done.finished }, 20000)
        return done
    }

    // XMLHttpRequest may not set "User-Agent", so QML reaches the open requests here; the
    // desktop's own transport carries the API headers.
    function test_faultLogAndClock() {
        verify(webservice.port > 0)
        var json = { "Content-Type": "application/json" }
        var c = request("PUT", "/captchas", "", json)
        compare(c.status, 200)
        var token = JSON.parse(c.text).captcha_token
        compare(webservice.captchaText(token).length, 4)

        verify(webservice.addFault({ method: "PUT", path: "/captchas", status: 503, times: 1,
                                     body: "{\"errcode\":503001,\"errmsg\":\"维护中\"}" }) > 0)
        var failed = request("PUT", "/captchas", "", json)
        compare(failed.status, 503)
        compare(JSON.parse(failed.text).errmsg, "维护中")
        compare(request("PUT", "/captchas", "", json).status, 200)

        var log = webservice.log()
        compare(log.length, 3)
        compare(log[1].path, "/captchas")
        compare(log[1].status, 503)
        verify(webservice.clearFaults())

        compare(request("GET", "/captchas/" + token, undefined, {}).status, 200)
        verify(webservice.advanceClock(301))
        compare(request("GET", "/captchas/" + token, undefined, {}).status, 404)
    }
}
