// The Settings app's page framework.
#pragma once

#include <Preferences/PSListController.h>
#include <Preferences/PSSpecifier.h>
#include <Preferences/PSTableCell.h>
#include <Preferences/PSViewController.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIKit.h>
#include <UIKit/UILabel.h>
#include <UIKit/UISwitch.h>
#include <UIKit/UITableView.h>
