// Reading and driving the page on top of a window's navigation stack as a UI test
// would: what it shows, and a person's taps, switch flips, drags and bar buttons.
// Every action goes through the same messages a touch sends on the device and ends
// with a display pass, so the app is idle again when it returns.
// Only the simulator's hosts and tests use this header. Main thread only.
#pragma once

#include <UIKit/UIKit.h>
#include <UIKit/UINavigationController.h>
#include <UIKit/UISwitch.h>
#include <UIKit/UITableView.h>
#include <plat/Result.h>

#include <optional>
#include <string>
#include <vector>

namespace plat::ui {

struct RowState {
    std::string text;
    std::optional<std::string> detail;  // nothing without a detail label or text
    long accessory = 0;                 // the accessory type's number
    std::optional<bool> switchOn;       // a row whose accessory view is a switch
    std::optional<CGSize> image;        // the image as drawn, in points
    double height = 0;
    bool reorder = false;  // shows a reorder control
};

struct SectionState {
    std::optional<std::string> header, footer;  // as the data source gives them
    std::vector<RowState> rows;
};

struct PageState {
    std::string title;
    std::optional<std::string> backButton, rightButton;
    std::vector<SectionState> sections;  // empty when the page shows no table
};

UINavigationController* navigationController(UIWindow* window);
// The top page's table: its view, or the first table inside it.
UITableView* visibleTable(UIWindow* window);

// Every row of every section: rows out of view are scrolled in to be read, and the
// table is scrolled back.
plat::Result<PageState> describePage(UIWindow* window);

plat::Result<void> tapRow(UIWindow* window, long section, long row);
// The row whose text is `text`; a text that no row or several rows show is an error.
plat::Result<void> tapRow(UIWindow* window, const std::string& text);
plat::Result<void> setSwitch(UIWindow* window, const std::string& text, bool on);
plat::Result<void> moveRow(UIWindow* window, long section, long row, long toSection, long toRow);
plat::Result<void> tapRightButton(UIWindow* window, const std::string& title);
plat::Result<void> goBack(UIWindow* window);

}  // namespace plat::ui
