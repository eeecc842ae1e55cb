#pragma once
// FlowLayout: a Qt layout that places its items left to right and wraps them onto new lines, with
// horizontal and vertical spacing and a height for its width; for plain widget containers (a
// kit Box with wrap does the same for kit elements).

#include <QLayout>

#include <vector>

namespace tq::kit {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int h_spacing = 8, int v_spacing = 8);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (when `apply`); the height used.
  int arrange(const QRect& rect, bool apply) const;

  std::vector<QLayoutItem*> items_;
  int h_spacing_;
  int v_spacing_;
};

}  // namespace tq::kit
