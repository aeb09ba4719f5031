import QtQuick 2.12
import QtTest 1.2
TestCase { name: "Placeholder"; function test_none() { skip("later") } }
