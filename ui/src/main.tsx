import { render } from "preact";
import { RootView } from "./screens/RootView";
import "./styles.css";

render(<RootView />, document.getElementById("root")!);
