import { render } from "preact";
import "./styles.css";

function Placeholder() {
  return <div style={{ color: "#64748b", padding: 24 }}>Loading…</div>;
}

render(<Placeholder />, document.getElementById("root")!);
