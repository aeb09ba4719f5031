import QtQuick 2.12
import qv.cadrel.Pressline 1.0

HomePage {}
