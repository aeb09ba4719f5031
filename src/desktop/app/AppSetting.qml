// The application's settings the pages read: its data folders (path.scan_model, path.job, ...).
import QtQml 2.12

QtObject {
    property DataFolders path: DataFolders {}
}
