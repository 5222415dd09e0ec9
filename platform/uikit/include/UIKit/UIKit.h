#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/Foundation.h>
#include <QuartzCore/QuartzCore.h>
#include <UIKit/NSAttributedString.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIDevice.h>
#include <UIKit/UIFont.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIImageView.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UITraitCollection.h>
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>
