import QtQuick 2.12
import QtTest 1.12
import qv.qmlcomponents 1.0

Item {
    Application { id: app }
    StudentsRegister { id: reg }
    RemoteAccess { id: remote }
    AccessManager { id: access }

    TestCase {
        name: "Misc"

        function test_numberToChinese_data() {
            return [
                { tag: "0", n: 0, want: "零" }, { tag: "1", n: 1, want: "一" },
                { tag: "10", n: 10, want: "十" }, { tag: "11", n: 11, want: "十一" },
                { tag: "20", n: 20, want: "二十" }, { tag: "105", n: 105, want: "一百零五" },
                { tag: "1000", n: 1000, want: "一千" }, { tag: "110", n: 110, want: "一百一十" },
                { tag: "1001", n: 1001, want: "一千零一" }, { tag: "10005", n: 10005, want: "一万零五" },
                { tag: "100000", n: 100000, want: "十万" }, { tag: "-3", n: -3, want: "负三" }
            ]
        }
        function test_numberToChinese(data) {
            compare(Misc.numberToChinese(data.n), data.want)
        }

        function test_subjectTypeHasAName() {
            verify(Misc.getSubjectType(0).length > 0)
            compare(Misc.getSubjectType(999), "其他")
        }

        function test_register() {
            reg.insert("20240101", "张伟", 1, "高一(1)班", "u1", 7, "高一")
            reg.insert("20240102", "刘洋", 1, "高一(1)班", "u2", 7, "高一")
            reg.insert("20240201", "徐强", 2, "高一(2)班", "u3", 7, "高一")
            // A number inserted again replaces.
            reg.insert("20240101", "张伟伟", 1, "高一(1)班", "u1", 7, "高一")
            compare(reg.queryName("20240101"), "张伟伟")
            compare(reg.queryName("999"), "")
            verify(reg.hasCode("20240201"))
            verify(!reg.hasCode("2024020"))
            compare(reg.queryCodeFirst("202402"), "20240201")
            compare(reg.queryCodeFirst("3"), "")
            compare(reg.searchNameList("2024010"), ["20240101", "张伟伟", "20240102", "刘洋"])
            compare(reg.searchNameList("强"), ["20240201", "徐强"])
            compare(reg.searchNameList("0101"), [])
            for (var i = 0; i < 30; ++i)
                reg.insert("3000" + (i < 10 ? "0" : "") + i, "学生" + i, 3, "c", "u", 7, "g")
            compare(reg.searchNameList("学生").length, 40)
        }

        function test_environment() {
            compare(app.name, Qt.application.name)
            compare(app.version, Qt.application.version)
            verify(SystemEnvironment.APPDATAPATH.length > 1)
            verify(SystemEnvironment.APPDATAPATH.charAt(SystemEnvironment.APPDATAPATH.length - 1) !== "/")
            compare(NetworkReply.NoError, 0)
        }
    }
}
