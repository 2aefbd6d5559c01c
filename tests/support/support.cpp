// Anchors the test support library; the helpers live in their headers and siblings.
namespace test {
int support_anchor = 0;
}
