/*
 * Attribute names go into the `attribute` parameter of the AccessibilityPart calls; role and
 * subrole names are values to compare with what kAxRoleAttribute and kAxSubroleAttribute read.
 * Each is a plain C string, so == between two of them compares addresses, and text is compared
 * through std::string or std::string_view. A misspelt name still compiles and shows only as a
 * failed read or a comparison that does not match.
 */
#pragma once
// The names of the Accessibility attributes and roles the program reads and writes, as
// ApplicationServices spells them. Our code names them only through these constants, so a
// desktop whose Accessibility names them otherwise answers them at its own part of the seam.

namespace tq::os {

inline constexpr const char* kAxChildrenAttribute = "AXChildren";
inline constexpr const char* kAxDOMClassListAttribute = "AXDOMClassList";
inline constexpr const char* kAxDOMIdentifierAttribute = "AXDOMIdentifier";
inline constexpr const char* kAxDescriptionAttribute = "AXDescription";
// Written as true on an application element, this asks some applications to build their full
// accessibility tree; kAxManualAccessibilityAttribute is the one Electron applications know.
inline constexpr const char* kAxEnhancedUserInterfaceAttribute = "AXEnhancedUserInterface";
inline constexpr const char* kAxFocusedApplicationAttribute = "AXFocusedApplication";
inline constexpr const char* kAxFocusedUIElementAttribute = "AXFocusedUIElement";
inline constexpr const char* kAxFocusedWindowAttribute = "AXFocusedWindow";
inline constexpr const char* kAxManualAccessibilityAttribute = "AXManualAccessibility";
inline constexpr const char* kAxParentAttribute = "AXParent";
inline constexpr const char* kAxRoleAttribute = "AXRole";
inline constexpr const char* kAxSelectedTextAttribute = "AXSelectedText";
// An AxRange in UTF-16 code units, not bytes of the UTF-8 text; length 0 is a bare caret.
inline constexpr const char* kAxSelectedTextRangeAttribute = "AXSelectedTextRange";
// Needs copy_parameterized_attribute_value with an AxRange: {5, 3} asks for code units 5, 6 and 7.
inline constexpr const char* kAxStringForRangeParameterizedAttribute = "AXStringForRange";
inline constexpr const char* kAxSubroleAttribute = "AXSubrole";
inline constexpr const char* kAxTitleAttribute = "AXTitle";
inline constexpr const char* kAxURLAttribute = "AXURL";
// The type follows the element, text for a text field but a number for a slider, so
// get<std::string>() can give null.
inline constexpr const char* kAxValueAttribute = "AXValue";

inline constexpr const char* kAxApplicationRole = "AXApplication";
inline constexpr const char* kAxButtonRole = "AXButton";
inline constexpr const char* kAxCheckBoxRole = "AXCheckBox";
inline constexpr const char* kAxComboBoxRole = "AXComboBox";
inline constexpr const char* kAxDisclosureTriangleRole = "AXDisclosureTriangle";
inline constexpr const char* kAxGroupRole = "AXGroup";
inline constexpr const char* kAxHeadingRole = "AXHeading";
inline constexpr const char* kAxImageRole = "AXImage";
inline constexpr const char* kAxIncrementorRole = "AXIncrementor";
inline constexpr const char* kAxLinkRole = "AXLink";
inline constexpr const char* kAxMenuBarItemRole = "AXMenuBarItem";
inline constexpr const char* kAxMenuBarRole = "AXMenuBar";
inline constexpr const char* kAxMenuButtonRole = "AXMenuButton";
inline constexpr const char* kAxMenuItemRole = "AXMenuItem";
inline constexpr const char* kAxMenuRole = "AXMenu";
inline constexpr const char* kAxPopUpButtonRole = "AXPopUpButton";
inline constexpr const char* kAxRadioButtonRole = "AXRadioButton";
inline constexpr const char* kAxRadioGroupRole = "AXRadioGroup";
inline constexpr const char* kAxScrollBarRole = "AXScrollBar";
inline constexpr const char* kAxSearchFieldRole = "AXSearchField";
inline constexpr const char* kAxSecureTextFieldRole = "AXSecureTextField";
inline constexpr const char* kAxSliderRole = "AXSlider";
inline constexpr const char* kAxStaticTextRole = "AXStaticText";
inline constexpr const char* kAxTabGroupRole = "AXTabGroup";
inline constexpr const char* kAxTextAreaRole = "AXTextArea";
inline constexpr const char* kAxTextFieldRole = "AXTextField";
inline constexpr const char* kAxToolbarRole = "AXToolbar";
inline constexpr const char* kAxWebAreaRole = "AXWebArea";
inline constexpr const char* kAxWindowRole = "AXWindow";

// Spelt like kAxSecureTextFieldRole but answered under kAxSubroleAttribute: AppKit's password
// fields have the role AXTextField, so the role alone does not tell them apart.
inline constexpr const char* kAxSecureTextFieldSubrole = "AXSecureTextField";

}  // namespace tq::os
