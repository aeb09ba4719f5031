// The road for papers made elsewhere: answer sheets to recognise, or sample papers to image.
// The scanning home page opens the chosen road.
import QtQuick 2.12

ChoicePage {
    objectName: "thirdPartyPaper"
    choices: [
        { name: "choice_thirdScan", picture: "qrc:/intakedesk/images/imageScan.png",
          label: "试卷扫描", caption: "用于扫描学生作答的第三方试卷" },
        { name: "choice_sampleScan", picture: "qrc:/intakedesk/images/scan.png",
          label: "样卷扫描", caption: "用于扫描第三方样卷，制作模板" }
    ]
}
